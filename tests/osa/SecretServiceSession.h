// A private session bus for the settings tests, with or without a real Secret Service
// (gnome-keyring-daemon with an unlocked login collection), all under a temporary folder
// and gone when the object is.
#pragma once

#include "support/TestSupport.h"

#include <sys/types.h>

#include <string>
#include <vector>

namespace kxtest {

class SecretServiceSession {
public:
    SecretServiceSession() = default;
    ~SecretServiceSession();
    SecretServiceSession(const SecretServiceSession&) = delete;
    SecretServiceSession& operator=(const SecretServiceSession&) = delete;

    // Starts the bus (it activates no services) and, when asked, the Secret Service on
    // it; false with the reason when either does not come up in time.
    bool Start(bool withSecretService, std::string& failure);
    void Stop();

    // The bus address, for DBUS_SESSION_BUS_ADDRESS.
    const std::string& Address() const { return m_address; }

private:
    TempDir m_dir;
    std::string m_address;
    pid_t m_bus = -1;
    pid_t m_keyring = -1;
};

// Runs a program with the given environment ("NAME=value" entries, plus this process's
// sanitizer options) and returns its exit status, with its standard output and error in
// output; -1 when it could not run or outlived the deadline (it is then killed).
int RunProgram(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
               std::string& output, std::chrono::milliseconds deadline = std::chrono::milliseconds(30000));

} // namespace kxtest
