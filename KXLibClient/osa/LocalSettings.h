// Named string settings kept across runs of the client: the window's view mode, the
// device's identifier, and whatever the front end stores through the bridge.
//
// A plain setting lives in the engine layer's user defaults (through OSAUserDefaults).
// A protected one lives in the desktop's secret store when the store supports it, and
// is kept plainly otherwise. An empty value deletes a setting of either kind; a missing
// setting and every failure read as the empty string.
#pragma once

#include <memory>
#include <string>

enum SETTING_ENCRYPTION {
    SETTING_PLAIN = 0,
    SETTING_PROTECTED = 1, // the secret store when supported, else plain
};

inline constexpr const char* SETTING_VIEW_MODE = "viewMode";
inline constexpr const char* SETTING_DEVICE_UUID = "DeviceUuid";
// No longer used; the bridge refuses to store them.
inline constexpr const char* SETTING_LIVE_LOGGING_LEVEL = "liveLoggingLevel";
inline constexpr const char* SETTING_LIVE_LOGGING_URL = "liveLoggingURL";

class LocalSettings {
public:
    // The platform's store, owned by the caller.
    static std::unique_ptr<LocalSettings> create();

    virtual ~LocalSettings() = default;

    // The protected kind. Only called when isEncryptionSupported() is true.
    // Values are byte strings: embedded zeros survive.
    virtual bool writeSettingEncrypted(const std::string& key, const std::string& value) = 0;
    virtual std::string readSettingEncrypted(const std::string& key) = 0;
    virtual bool isEncryptionSupported() const = 0;

    // True when the value was stored (or deleted). Failures are logged.
    // main thread
    bool writeSetting(const std::string& key, const std::string& value, SETTING_ENCRYPTION encryption);
    // main thread
    std::string readSetting(const std::string& key, SETTING_ENCRYPTION encryption);

    // Through the registered user defaults; nothing happens without them.
    // main thread
    bool writeSettingUnencrypted(const std::string& key, const std::string& value);
    // main thread
    std::string readSettingUnencrypted(const std::string& key);
};
