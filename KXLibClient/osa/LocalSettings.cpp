/*
 * Chooses a store for each named setting: protected settings go through the virtual encrypted
 * calls while those are supported, and the rest go to the user defaults. The choice is made again
 * on every call and not recorded with the value, so a read must ask for the same kind as the write
 * did.
 */
#include "osa/LocalSettings.h"

#include "log/KXLog.h"
#include "osa/OSAUserDefaults.h"

// A name with a zero byte would reach the stores cut short and so alias a shorter name.
static bool isUsableKey(const std::string& key)
{
    return !key.empty() && key.find('\0') == std::string::npos;
}

bool LocalSettings::writeSetting(const std::string& key, const std::string& value, SETTING_ENCRYPTION encryption)
{
    if (!isUsableKey(key)) {
        KXLogLine(LOG_LEVEL_WARNING, "LocalSettings: refusing to store a setting with an empty name or a zero byte in it");
        return false;
    }
    if (encryption == SETTING_PROTECTED && isEncryptionSupported())
        return writeSettingEncrypted(key, value);
    return writeSettingUnencrypted(key, value);
}

std::string LocalSettings::readSetting(const std::string& key, SETTING_ENCRYPTION encryption)
{
    if (!isUsableKey(key))
        return std::string();
    if (encryption == SETTING_PROTECTED && isEncryptionSupported())
        return readSettingEncrypted(key);
    return readSettingUnencrypted(key);
}

bool LocalSettings::writeSettingUnencrypted(const std::string& key, const std::string& value)
{
    OSAUserDefaults* defaults = OSA_GetUserDefaults();
    // Checked again here because callers can reach this method without going through writeSetting.
    if (!defaults || !isUsableKey(key))
        return false;
    if (value.empty())
        defaults->deleteValueForKey(key.c_str());
    else
        defaults->setStringForKey(key.c_str(), value);
    // The flush alone decides the result; nothing is taken from the set or delete before it.
    return defaults->flush();
}

std::string LocalSettings::readSettingUnencrypted(const std::string& key)
{
    OSAUserDefaults* defaults = OSA_GetUserDefaults();
    return defaults && isUsableKey(key) ? defaults->getStringForKey(key.c_str()) : std::string();
}
