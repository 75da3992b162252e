#include "cocos2d/UserDefault.h"

#include "log/KXLog.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <vector>

namespace cocos2d {

namespace {

std::mutex s_instanceLock;
UserDefault* s_instance = nullptr; // guarded by s_instanceLock

std::string homeFolder()
{
    if (const char* home = std::getenv("HOME"); home && *home == '/')
        return home;
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd entry;
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
        found->pw_dir[0] == '/')
        return found->pw_dir;
    return std::string();
}

} // namespace

std::string UserDefault::getXMLFilePath()
{
    std::string config;
    // The base-directory rules ignore a relative XDG_CONFIG_HOME.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/') {
        config = xdg;
    } else {
        const std::string home = homeFolder();
        if (home.empty())
            return std::string();
        config = home + "/.config";
    }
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
    if (!UserDefaultFile::save(m_path, m_values))
        return false;
    m_dirty = false;
    return true;
}

} // namespace cocos2d
