/*
 * Serves string settings from a map in memory that the constructor fills from the XML file.
 * Setters and deletes change the map and raise a dirty flag; flush hands the whole map to
 * UserDefaultFile::save when that flag is set. One process-wide lock guards the instance pointer,
 * and a second one inside the instance guards the map and the flag, so creation and destruction do
 * not run at the same time.
 */
#include "cocos2d/UserDefault.h"

#include "log/KXLog.h"
#include "osa/OSAUserFolders.h"

#include <mutex>

namespace cocos2d {

namespace {

std::mutex s_instanceLock;
UserDefault* s_instance = nullptr; // guarded by s_instanceLock

} // namespace

std::string UserDefault::getXMLFilePath()
{
    const std::string config = OSA_GetXDGBaseFolder("XDG_CONFIG_HOME", ".config");
    if (config.empty())
        return std::string();
    return config + "/velmora/UserDefault.xml";
}

UserDefault* UserDefault::getInstance()
{
    std::lock_guard<std::mutex> guard(s_instanceLock);
    if (!s_instance) {
        s_instance = new UserDefault(getXMLFilePath());
        OSA_SetUserDefaults(s_instance);
    }
    return s_instance;
}

void UserDefault::destroyInstance()
{
    std::lock_guard<std::mutex> guard(s_instanceLock);
    if (s_instance) {
        // Withdrawn from the OSA registration before the delete. Pointers from earlier getInstance
        // calls dangle after this.
        OSA_ClearUserDefaults(s_instance);
        s_instance->flush();
        delete s_instance;
        s_instance = nullptr;
    }
}

UserDefault::UserDefault(std::string path) : m_path(std::move(path))
{
    if (m_path.empty())
        KXLogLine(LOG_LEVEL_ERROR, "UserDefault: no home folder; settings will not be kept");
    else
        m_values = UserDefaultFile::load(m_path);
}

UserDefault::~UserDefault() = default;

std::string UserDefault::getStringForKey(const char* key)
{
    return getStringForKey(key, std::string());
}

std::string UserDefault::getStringForKey(const char* key, const std::string& defaultValue)
{
    if (!key || !*key)
        return defaultValue;
    CritSectScope scope(m_lock);
    const auto found = m_values.find(key);
    return found == m_values.end() ? defaultValue : found->second;
}

void UserDefault::setStringForKey(const char* key, const std::string& value)
{
    if (!key || !*key)
        return;
    CritSectScope scope(m_lock);
    // The file has no empty values: storing one deletes the setting.
    if (value.empty()) {
        m_dirty |= m_values.erase(key) > 0;
        return;
    }
    // try_emplace leaves an existing value alone, so storing an equal value does not raise m_dirty
    // and costs no later write.
    auto [where, added] = m_values.try_emplace(key, value);
    if (!added && where->second != value) {
        where->second = value;
        m_dirty = true;
    }
    m_dirty |= added;
}

void UserDefault::deleteValueForKey(const char* key)
{
    if (!key || !*key)
        return;
    CritSectScope scope(m_lock);
    m_dirty |= m_values.erase(key) > 0;
}

bool UserDefault::flush()
{
    CritSectScope scope(m_lock);
    if (!m_dirty)
        return true;
    if (m_path.empty())
        return false;
    // A failed save leaves m_dirty set, so the next flush tries the whole map again.
    if (!UserDefaultFile::save(m_path, m_values))
        return false;
    m_dirty = false;
    return true;
}

} // namespace cocos2d
