// Helpers shared by the test suites: waiting on conditions with deadlines, temporary
// folders and loopback sockets.
#pragma once

#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace kxtest {

// Polls the condition until it holds or the deadline passes; true when it held.
// Tests wait on conditions this way, never on fixed sleeps.
bool WaitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds deadline = std::chrono::milliseconds(5000));

// A fresh folder under the temporary directory, removed with everything in it on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// The loopback addresses the suites use: a game server side binds 127.0.0.2, a client 127.0.0.1.
constexpr const char* kClientAddress = "127.0.0.1";
constexpr const char* kServerAddress = "127.0.0.2";

sockaddr_in LoopbackAddress(const char* dottedAddress, uint16_t port);
// A TCP listener on an ephemeral port of the given address; -1 on failure.
int ListenTcp(const char* dottedAddress, uint16_t* portOut);
uint16_t BoundPort(int socket);
// A UDP socket bound to address:port (0 for any free port); -1 when it cannot be.
int BindUdp(const char* dottedAddress, uint16_t port);

// RTP takes a port pair: P for RTP and P + 1 for RTCP, the same numbers on the client and
// the server address. Tries ports the kernel hands out until open(P) succeeds, at most
// a bounded number of times; a port that another test takes between the check and open
// makes open fail, and the next candidate is tried. 0 when none worked.
uint16_t WithUdpPortPair(const std::function<bool(uint16_t port)>& open);

std::string ReadFile(const std::string& path);

} // namespace kxtest
