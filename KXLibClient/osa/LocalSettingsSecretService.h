// The desktop's counterpart of a keychain for protected settings: items in the Secret
// Service (through libsecret), keyed by the product's service name and the setting's
// name as account, holding the value's bytes exactly.
//
// Whether a Secret Service answers is asked once, when the store is made. Without one,
// protected settings are kept plainly, like every other setting.
#pragma once

#include "osa/LocalSettings.h"

#include <string>

class LocalSettingsSecretService : public LocalSettings {
public:
    // The service name every item carries, so that ours never collide with another
    // program's items under the same account name.
    static constexpr const char* kServiceName = "Velmora";

    // main thread
    explicit LocalSettingsSecretService(const char* serviceName = kServiceName);
    ~LocalSettingsSecretService() override;

    // main thread
    bool writeSettingEncrypted(const std::string& key, const std::string& value) override;
    // main thread
    std::string readSettingEncrypted(const std::string& key) override;
    bool isEncryptionSupported() const override { return m_supported; }

private:
    // Set once by the constructor, then only read.
    std::string m_serviceName;
    bool m_supported = false;
};
