// Reading the method strings by which a server describes a coder: a sequence of bracketed
// groups, one per step, each a stage name and, after a colon, the stage's parameters.
// The strings come from the server, so the reader only ever looks inside the text it is
// given and never recurses.
#pragma once

#include <cstddef>
#include <string_view>

// The longest method string a coder keeps.
inline constexpr size_t KX_METHOD_STRING_MAX = 255;

// Where the group opening at text[0] ends: the position just past its closing bracket.
// A group opens with "(", "<", "[" or "{" and only brackets of its own kind nest inside it;
// the others are plain text. npos when text[0] opens no group or the group never closes.
size_t FindGroupEnd(std::string_view text);

enum eMethodStringStatus {
    METHOD_GROUP,            // a group was read
    METHOD_END,              // nothing is left
    METHOD_NO_OPENING_BRACE, // something other than "[" where a group should start
    METHOD_UNCLOSED,         // a group that does not close
    METHOD_NO_METHOD,        // a group without a stage name
    METHOD_MISSING_COLON,    // the name is followed by something other than ":" or the end
};

struct tMethodGroup {
    std::string_view name;       // the run of letters the group starts with
    std::string_view parameters; // the text after the colon; empty without one
};

class CMethodStringReader {
public:
    explicit CMethodStringReader(std::string_view text) : m_rest(text) {}
    // Reads the next top-level group. After any status but METHOD_GROUP it reads no further.
    eMethodStringStatus Next(tMethodGroup& group);

private:
    std::string_view m_rest;
    bool m_stopped = false;
};
