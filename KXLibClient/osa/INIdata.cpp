/*
 * Reads sections of key/value texts line by line and answers lookups from them. Both loaders clear
 * the old content, keep the current section name and line number, and pass each trimmed line to
 * ParseLine, which changes the section, stores a pair, skips the line or ends the load. Pairs met
 * before a section line go under the empty section name. Lookups read only the map, so a pointer
 * from GetSection holds until the next Clear or load.
 */
#include "osa/INIdata.h"

#include "log/KXLog.h"

#include <cerrno>
#include <cstdio>
#include <memory>

namespace {

bool IsWhite(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool IsQuote(char c)
{
    return c == '"' || c == '\'';
}

// Removes one trailing line feed and then one carriage return. Text after a NUL byte is
// not part of the line, as for any C text the file's readers have used.
std::string_view TrimLineEnd(std::string_view line)
{
    const size_t nul = line.find('\0');
    if (nul != std::string_view::npos)
        line = line.substr(0, nul);
    if (!line.empty() && line.back() == '\n')
        line.remove_suffix(1);
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return line;
}

} // namespace

void CINIdata::Clear()
{
    m_sections.clear();
}

bool CINIdata::ParseLine(std::string_view line, std::string& section, const std::string& source, size_t number)
{
    if (line.empty())
        return true;
    if (line.size() > kMaxLineLength) {
        // Reading a long line in pieces would take its tail for a line of its own.
        KXLogLine(LOG_LEVEL_WARNING, "CINIdata: %s line %zu is longer than %zu characters", source.c_str(), number,
                  kMaxLineLength);
        return false;
    }
    const char first = line.front();
    if (first == '#' || first == ';')
        return true;
    if (first == '[') {
        const size_t close = line.find(']');
        if (close == std::string_view::npos) {
            KXLogLine(LOG_LEVEL_WARNING, "CINIdata: %s line %zu: section name without ']'", source.c_str(), number);
            return false;
        }
        // Nothing is created in the map here, so a section without assignments is not found later.
        // Blanks inside the brackets stay part of the name, and text after the closing bracket is
        // ignored.
        section.assign(line.substr(1, close - 1));
        return true;
    }
    // A line that starts with a blank, a digit or another non-letter is skipped without an error,
    // so an indented assignment is not stored.
    if (!IsLetter(first))
        return true;

    const size_t equals = line.find('=');
    if (equals == std::string_view::npos) {
        KXLogLine(LOG_LEVEL_WARNING, "CINIdata: %s line %zu: no '=' in the assignment", source.c_str(), number);
        return false;
    }
    std::string_view key = line.substr(0, equals);
    while (!key.empty() && IsWhite(key.back()))
        key.remove_suffix(1);
    std::string_view value = line.substr(equals + 1);
    while (!value.empty() && IsWhite(value.front()))
        value.remove_prefix(1);
    if (value.empty() || !(IsQuote(value.front()) || value.front() == '(' || value.front() == '[')) {
        KXLogLine(LOG_LEVEL_WARNING, "CINIdata: %s line %zu: the value of \"%.*s\" must begin with a quote, '(' or '['",
                  source.c_str(), number, static_cast<int>(key.size()), key.data());
        return false;
    }
    // A lone quote character is kept as written: a pair of quotes needs two characters.
    if (value.size() >= 2 && IsQuote(value.front()) && value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    // A repeated key overwrites the earlier value, and a section named twice gathers the keys of
    // both. For example, name = "a b" stores a b without its quotes, while (1, 2) keeps its
    // parentheses.
    m_sections[section][std::string(key)] = std::string(value);
    return true;
}

bool CINIdata::LoadFromFile(const char* path)
{
    if (!path) {
        errno = EFAULT;
        return false;
    }
    // Cleared before opening, so a file that cannot be opened leaves no sections, while GetPath
    // still gives the earlier path.
    Clear();
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path, "r"), &std::fclose);
    if (!file) {
        const int error = errno;
        KXLogLine(LOG_LEVEL_WARNING, "CINIdata: cannot open %s (errno %d)", path, error);
        errno = error;
        return false;
    }

    const std::string source(path);
    std::string section;
    std::string line;
    size_t number = 0;
    bool good = true;
    int c = 0;
    while (good && c != EOF) {
        // At most 2048 characters of a line are kept; the rest is read and dropped, so the next
        // pass begins at a real line start.
        line.clear();
        // One character past the longest line with its CR LF is enough to tell it is too long.
        while ((c = std::fgetc(file.get())) != EOF) {
            if (line.size() <= kMaxLineLength + 1)
                line.push_back(static_cast<char>(c));
            if (c == '\n')
                break;
        }
        // End of file right after a line feed leaves nothing to parse. A blank line still holds
        // its line feed here and gets counted.
        if (line.empty())
            break;
        ++number;
        good = ParseLine(TrimLineEnd(line), section, source, number);
    }
    // fgetc returns EOF for a read error too, so only ferror tells a cut-short file from a
    // complete one.
    if (good && std::ferror(file.get())) {
        KXLogLine(LOG_LEVEL_WARNING, "CINIdata: read error in %s", path);
        good = false;
    }
    m_path = source;
    return good;
}

bool CINIdata::LoadFromText(std::string_view text)
{
    Clear();
    const std::string source("text");
    std::string section;
    size_t number = 0;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        const std::string_view line = end == std::string_view::npos ? text : text.substr(0, end + 1);
        text.remove_prefix(line.size());
        ++number;
        if (!ParseLine(TrimLineEnd(line), section, source, number))
            return false;
    }
    return true;
}

// A key stored with an empty value returns that empty text, not the default.
std::string CINIdata::GetValue(const char* section, const char* key, const char* defaultValue) const
{
    if (section && key) {
        const auto found = m_sections.find(section);
        if (found != m_sections.end()) {
            const auto value = found->second.find(key);
            if (value != found->second.end())
                return value->second;
        }
    }
    return defaultValue ? std::string(defaultValue) : std::string();
}

const CINIdata::tKeyMap* CINIdata::GetSection(const char* name) const
{
    if (!name)
        return nullptr;
    const auto found = m_sections.find(name);
    return found == m_sections.end() ? nullptr : &found->second;
}
