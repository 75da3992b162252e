// INI-style settings files read into sections of key/value texts.
//
// Only the server side of the engine reads these (application settings, control
// information, coding methods); a client never loads one. The format is strict: every
// assignment's value begins with a quote, "(" or "[", and a malformed line ends the load.
#pragma once

#include <map>
#include <string>
#include <string_view>

class CINIdata {
public:
    using tKeyMap = std::map<std::string, std::string>;
    using tSectionMap = std::map<std::string, tKeyMap>;

    // The longest line the reader takes, without its line end.
    static constexpr size_t kMaxLineLength = 2046;

    CINIdata() = default;
    ~CINIdata() = default;

    // Forgets every section.
    void Clear();

    // Reads the file, replacing what was held. A null path sets errno to EFAULT. On the
    // first bad line reading stops and what was read before it stays; the result is true
    // only when every line was good.
    bool LoadFromFile(const char* path);
    // The same reading over text held in memory, lines ending in a line feed.
    bool LoadFromText(std::string_view text);

    // The stored value, else the default (the empty text for a null default).
    std::string GetValue(const char* section, const char* key, const char* defaultValue) const;
    // The section's keys, null when there is no such section.
    const tKeyMap* GetSection(const char* name) const;
    const tSectionMap& GetSections() const { return m_sections; }
    // The path of the file last loaded.
    const std::string& GetPath() const { return m_path; }

private:
    // One line without its line end; false when it ends the load.
    bool ParseLine(std::string_view line, std::string& section, const std::string& source, size_t number);

    tSectionMap m_sections;
    std::string m_path;
};
