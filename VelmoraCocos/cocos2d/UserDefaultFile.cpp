/*
 * Turns a map of settings into XML text and back, and moves that text to and from disk. Loading
 * opens the file, checks it, reads it under a size cap and hands the text to parse; each step that
 * fails leaves a reason in one string, and a reason at the end gets the file renamed out of the
 * way. Saving composes the text, writes it to a temporary file and renames that over the target.
 * Both directions share one choice per name or value: plain attribute or hex attribute.
 */
#include "cocos2d/UserDefaultFile.h"

#include "log/KXLog.h"
#include "osa/OSAGuid.h"
#include "osa/OSAUserFolders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <tinyxml2.h>

#include <cerrno>
#include <cstring>

namespace cocos2d {

namespace {

constexpr const char* kRootName = "userDefaultRoot";
constexpr const char* kEntryName = "setting";

// True for text that is well-formed UTF-8 (no overlong forms, surrogates or values past
// U+10FFFF).
bool isUtf8(const std::string& text)
{
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        const unsigned char c = p[i];
        size_t extra;
        uint32_t cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            // The lead byte gives the number of continuation bytes and the top bits of the code
            // point; each continuation byte adds six more bits.
            extra = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        // Compares with the bytes left after the lead byte. Since i < n, the subtraction cannot
        // wrap, and a sequence cut off at the end of the text is refused before p[i + k] would
        // read past it.
        if (extra > n - i - 1)
            return false;
        for (size_t k = 1; k <= extra; ++k) {
            if ((p[i + k] & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        // Indexed by extra: the smallest code point that needs that many continuation bytes. C0 80
        // decodes to 0, which is below 0x80, so this overlong form is refused.
        static const uint32_t kSmallest[4] = {0, 0x80, 0x800, 0x10000};
        if (cp < kSmallest[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

// XML carries printable UTF-8 text unchanged; everything else goes as hex.
bool needsHex(const std::string& text)
{
    // Tabs and line breaks count as control bytes here too. A carriage return would come back from
    // the parser as a line feed, and a zero byte would cut the value short, as writeField passes C
    // strings.
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7F)
            return true;
    }
    return !isUtf8(text);
}

std::string toHex(const std::string& bytes)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        // High digit first, the order fromHex reads: byte 0x0A becomes "0a".
        out.push_back(kDigits[c >> 4]);
        out.push_back(kDigits[c & 0x0F]);
    }
    return out;
}

bool fromHex(const char* text, std::string& out)
{
    const size_t length = std::strlen(text);
    // Two digits make one byte, so an odd length cannot be right. Empty text passes and gives an
    // empty string, which parse then treats as a missing name or a deleted value.
    if (length % 2 != 0)
        return false;
    out.clear();
    out.reserve(length / 2);
    for (size_t i = 0; i < length; i += 2) {
        if (!isValidHexChar(text[i]) || !isValidHexChar(text[i + 1]))
            return false;
        out.push_back(static_cast<char>(hexPairToChar(text[i], text[i + 1])));
    }
    return true;
}

// One field of an entry, plain or hex. False when it is missing or unreadable.
bool readField(const tinyxml2::XMLElement* entry, const char* name, const char* hexName, std::string& out)
{
    // The plain attribute wins when an entry has both forms.
    if (const char* plain = entry->Attribute(name)) {
        out = plain;
        return true;
    }
    if (const char* hex = entry->Attribute(hexName))
        return fromHex(hex, out);
    return false;
}

void writeField(tinyxml2::XMLElement* entry, const char* name, const char* hexName, const std::string& value)
{
    if (needsHex(value))
        entry->SetAttribute(hexName, toHex(value).c_str());
    else
        entry->SetAttribute(name, value.c_str());
}

bool writeAll(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        // write may take just part of the text, so the loop goes on from the first byte not yet
        // written. An interrupted call is repeated; a result of 0 counts as failure, which keeps
        // the loop from spinning.
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

std::string parentOf(const std::string& path)
{
    // "/a/b" gives "/a", "/b" gives "/" and a bare "b" gives the current folder.
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

void moveAside(const std::string& path, const std::string& why)
{
    const std::string aside = path + ".unreadable";
    // rename replaces a file already at the aside name, so the latest unusable file is the one
    // kept.
    if (::rename(path.c_str(), aside.c_str()) == 0)
        KXLogLine(LOG_LEVEL_ERROR, "UserDefault: settings file '%s' is unusable (%s); moved it to '%s' and starting empty",
                  path.c_str(), why.c_str(), aside.c_str());
    else
        KXLogLine(LOG_LEVEL_ERROR, "UserDefault: settings file '%s' is unusable (%s) and could not be moved aside (%s); starting empty",
                  path.c_str(), why.c_str(), std::strerror(errno));
}

} // namespace

bool UserDefaultFile::parse(const char* data, size_t size, UserDefaultValues& values, std::string& failure)
{
    values.clear();
    if (!data || size == 0) {
        failure = "empty file";
        return false;
    }
    if (size > kMaxFileSize) {
        failure = "larger than " + std::to_string(kMaxFileSize) + " bytes";
        return false;
    }
    // The first argument turns entity processing on, so an ampersand or quote that compose wrote
    // as an entity comes back as the character itself.
    tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
    if (document.Parse(data, size) != tinyxml2::XML_SUCCESS) {
        failure = document.ErrorStr() ? document.ErrorStr() : "not XML";
        return false;
    }
    const tinyxml2::XMLElement* root = document.RootElement();
    if (!root || std::strcmp(root->Name(), kRootName) != 0) {
        failure = "no <userDefaultRoot> element";
        return false;
    }
    size_t skipped = 0;
    for (const tinyxml2::XMLElement* entry = root->FirstChildElement(kEntryName); entry;
         entry = entry->NextSiblingElement(kEntryName)) {
        std::string key;
        std::string value;
        // The order matters: the value is read once the name has proved usable. A name with a zero
        // byte, possible through keyHex, is refused because UserDefault looks names up by C string
        // and could not reach it.
        if (!readField(entry, "key", "keyHex", key) || key.empty() || key.find('\0') != std::string::npos ||
            !readField(entry, "value", "valueHex", value)) {
            ++skipped;
            continue;
        }
        // An empty value means deleted; a repeated name keeps its last value.
        if (value.empty())
            values.erase(key);
        else
            values[key] = std::move(value);
    }
    if (skipped)
        KXLogLine(LOG_LEVEL_WARNING, "UserDefault: skipped %zu malformed setting entries", skipped);
    return true;
}

std::string UserDefaultFile::compose(const UserDefaultValues& values)
{
    // The map is sorted by name, so equal settings compose to the same text whatever order they
    // were set in.
    tinyxml2::XMLDocument document;
    document.InsertEndChild(document.NewDeclaration("xml version=\"1.0\" encoding=\"UTF-8\""));
    tinyxml2::XMLElement* root = document.NewElement(kRootName);
    document.InsertEndChild(root);
    for (const auto& [key, value] : values) {
        // Entries that parse would skip or take as deletions are left out.
        if (key.empty() || value.empty())
            continue;
        tinyxml2::XMLElement* entry = document.NewElement(kEntryName);
        writeField(entry, "key", "keyHex", key);
        writeField(entry, "value", "valueHex", value);
        root->InsertEndChild(entry);
    }
    tinyxml2::XMLPrinter printer;
    document.Print(&printer);
    // CStrSize counts the terminating zero, which must not end up in the file.
    return std::string(printer.CStr(), printer.CStrSize() > 0 ? printer.CStrSize() - 1 : 0);
}

UserDefaultValues UserDefaultFile::load(const std::string& path)
{
    UserDefaultValues values;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // A missing file is the normal first run and is left without a log line. With other
        // errors, such as denied permission, something may be there, so it is moved aside before a
        // later save could replace it.
        if (errno != ENOENT)
            moveAside(path, std::string("cannot open: ") + std::strerror(errno));
        return values;
    }
    struct stat info;
    // Stays empty as long as nothing has gone wrong; text in it decides below whether the file is
    // moved aside.
    std::string why;
    std::string text;
    // fstat asks about the open descriptor, so the checks apply to the very file that is read,
    // even if the path is renamed meanwhile.
    if (::fstat(fd, &info) != 0) {
        why = std::string("cannot stat: ") + std::strerror(errno);
    } else if (!S_ISREG(info.st_mode)) {
        why = "not a regular file";
    } else if (static_cast<uint64_t>(info.st_size) > kMaxFileSize) {
        why = "larger than " + std::to_string(kMaxFileSize) + " bytes";
    } else {
        // Read to the end rather than trusting the size: the file may change meanwhile,
        // but never past the cap.
        char buffer[16384];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                why = std::string("cannot read: ") + std::strerror(errno);
                break;
            }
            if (n == 0)
                break;
            // Tested before appending, so text stays within kMaxFileSize; a file of exactly that
            // size is still accepted.
            if (text.size() + static_cast<size_t>(n) > kMaxFileSize) {
                why = "larger than " + std::to_string(kMaxFileSize) + " bytes";
                break;
            }
            text.append(buffer, static_cast<size_t>(n));
        }
    }
    ::close(fd);
    // An empty file holds nothing to keep.
    if (why.empty() && text.empty())
        return values;
    // parse writes its reason into why, which sends a document it refuses down the same path as a
    // read error.
    if (why.empty() && !parse(text.data(), text.size(), values, why))
        values.clear();
    if (!why.empty())
        moveAside(path, why);
    return values;
}

bool UserDefaultFile::save(const std::string& path, const UserDefaultValues& values)
{
    const std::string folder = parentOf(path);
    if (!OSA_MakeFolders(folder)) {
        KXLogLine(LOG_LEVEL_ERROR, "UserDefault: cannot make the folder '%s' (%s)", folder.c_str(), std::strerror(errno));
        return false;
    }
    // mkostemp replaces the six X characters in place, so this string then holds the real name
    // used by the unlink and rename calls. The file sits in the target's folder because rename
    // cannot cross file systems.
    std::string temporary = path + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        KXLogLine(LOG_LEVEL_ERROR, "UserDefault: cannot create a file beside '%s' (%s)", path.c_str(), std::strerror(errno));
        return false;
    }
    const std::string text = compose(values);
    // The chain stops at the first failure. fchmod comes before the text, so the settings are not
    // written under a wider mode, and fsync puts the contents on disk before the rename makes them
    // the current file.
    const bool written = ::fchmod(fd, 0600) == 0 && writeAll(fd, text) && ::fsync(fd) == 0;
    // Kept because close may overwrite errno; the log line uses this copy when writing failed and
    // the fresh errno when just close did.
    const int writeErrno = errno;
    // close stands first in the condition so that it runs whether or not the write succeeded.
    if (::close(fd) != 0 || !written) {
        KXLogLine(LOG_LEVEL_ERROR, "UserDefault: cannot write '%s' (%s)", temporary.c_str(),
                  std::strerror(written ? errno : writeErrno));
        ::unlink(temporary.c_str());
        return false;
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        KXLogLine(LOG_LEVEL_ERROR, "UserDefault: cannot replace '%s' (%s)", path.c_str(), std::strerror(errno));
        ::unlink(temporary.c_str());
        return false;
    }
    // The rename itself is durable only once the folder is synced.
    const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Failing to open or sync the folder does not fail the save, since the new file is already in
    // place under its name.
    if (folderFd >= 0) {
        ::fsync(folderFd);
        ::close(folderFd);
    }
    return true;
}

} // namespace cocos2d
