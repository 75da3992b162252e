// The user-defaults file: reading, composing and safely replacing it.
//
//   <?xml version="1.0" encoding="UTF-8"?>
//   <userDefaultRoot>
//       <setting key="viewMode" value="Maximised"/>
//       <setting keyHex="..." valueHex="..."/>
//   </userDefaultRoot>
//
// Names and values are attributes, so any name is possible (element names would limit
// them to XML names). A name or value that XML cannot carry unchanged (control bytes,
// carriage returns, zero bytes, text that is not UTF-8) is written as hex digits under
// the ...Hex attribute instead, so every byte string comes back exactly.
//
// The file is outside input: whatever it holds, reading it never crashes and keeps every
// well-formed entry.
#pragma once

#include <cstddef>
#include <map>
#include <string>

namespace cocos2d {

using UserDefaultValues = std::map<std::string, std::string>;

class UserDefaultFile {
public:
    // Larger files are not settings this client wrote, and are refused unread.
    static constexpr size_t kMaxFileSize = 4 * 1024 * 1024;

    // Parses a whole document into values. False, with the reason, when the text is not
    // a user-defaults document at all; a malformed entry is skipped with a log line.
    static bool parse(const char* data, size_t size, UserDefaultValues& values, std::string& failure);
    static std::string compose(const UserDefaultValues& values);

    // Reads the file. A missing file is an empty store. A file that cannot be read or is
    // not a user-defaults document is moved aside (to "<path>.unreadable"), so the next
    // save cannot destroy what it held, and the store starts empty.
    static UserDefaultValues load(const std::string& path);
    // Writes to a temporary file beside the target, syncs it and renames it over the
    // target, so a crash leaves either the old or the new file, never half of one. The
    // file and any folder made for it are readable by their owner only.
    static bool save(const std::string& path, const UserDefaultValues& values);
};

} // namespace cocos2d
