// The engine's user defaults: named string values kept in an XML file in the user's
// configuration folder ($XDG_CONFIG_HOME/velmora/UserDefault.xml, or
// ~/.config/velmora/UserDefault.xml).
//
// The file is read once, when the instance is made; changes stay in memory until flush
// writes them. The instance registers itself as the client's plain settings store
// (OSAUserDefaults) while it exists.
#pragma once

#include "cocos2d/UserDefaultFile.h"
#include "osa/CritSect.h"
#include "osa/OSAUserDefaults.h"

#include <string>

namespace cocos2d {

class UserDefault : public OSAUserDefaults {
public:
    // Made on first use, reading the file.
    static UserDefault* getInstance();
    // Writes pending changes and destroys the instance; the next getInstance reads the
    // file again.
    static void destroyInstance();
    // Where the file is, from the environment of this moment; empty when the process has
    // no home folder.
    static std::string getXMLFilePath();

    std::string getStringForKey(const char* key) override;
    std::string getStringForKey(const char* key, const std::string& defaultValue);
    void setStringForKey(const char* key, const std::string& value) override;
    void deleteValueForKey(const char* key) override;
    bool flush() override;

private:
    explicit UserDefault(std::string path);
    ~UserDefault() override;
    UserDefault(const UserDefault&) = delete;
    UserDefault& operator=(const UserDefault&) = delete;

    const std::string m_path;
    // The settings are reached from whichever thread asks; the lock keeps the map whole.
    CritSect m_lock{"UserDefault"};
    UserDefaultValues m_values; // guarded by m_lock
    bool m_dirty = false;       // guarded by m_lock
};

} // namespace cocos2d
