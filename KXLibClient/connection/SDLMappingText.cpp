/*
 * Builds and edits controller mapping lines with plain string work and keeps no state between
 * calls. Both mapping functions check a GUID with IsGUIDText before they touch its digits by
 * position, so text of another length or alphabet is never indexed.
 */
#include "connection/SDLMappingText.h"


std::string AsciiLower(const std::string& text)
{
    std::string lower = text;
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

namespace {

bool IsHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool IsGUIDText(const std::string& text)
{
    if (text.size() != 32)
        return false;
    for (char c : text)
        if (!IsHexDigit(c))
            return false;
    return true;
}

// Byte 14 of a GUID (hex digits 29 and 30) is the joystick driver's signature.
char DriverSignature(const std::string& guid)
{
    // Relies on the caller having checked for hexadecimal digits. ORing 0x20 folds 'A' to 'F' onto
    // lower case, so both 'F' and 'f' give 15. The digits "68" become 0x68, which is 'h', and "78"
    // becomes 'x'.
    auto nibble = [](char c) {
        return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
    };
    return static_cast<char>(nibble(guid[28]) << 4 | nibble(guid[29]));
}

} // namespace

std::string TagGenericMapping(const std::string& mapping)
{
    const size_t c1 = mapping.find(',');
    // The start position is at most the text's length, which compare accepts, so a text ending at
    // its first comma simply fails to match.
    if (c1 == std::string::npos || mapping.compare(c1 + 1, 2, "*,") != 0)
        return mapping;
    const std::string guid = mapping.substr(0, c1);
    const char* tag = "(DefaultMapping) ";
    if (IsGUIDText(guid)) {
        const char signature = DriverSignature(guid);
        if (signature == 'h')
            tag = "(HIDMapping) ";
        else if (signature == 'x')
            tag = "(XInputMapping) ";
    }
    // Skips ",*,": after a 32-digit GUID the body starts at 35, and the tag goes right behind the
    // second comma.
    const size_t bodyStart = c1 + 3;
    return mapping.substr(0, bodyStart) + tag + mapping.substr(bodyStart);
}

std::string MakeGeneratedMapping(const std::string& guid, const std::string& name, const char* platform,
                                 const char* body)
{
    if (!IsGUIDText(guid))
        return "";
    std::string text = guid;
    for (size_t i = 4; i < 8; ++i)
        text[i] = '0';
    const std::string tail = std::string(",platform:") + platform + "," + body;
    // The 1 is the comma before the name; the tail brings its own. Returning when this exceeds the
    // limit also keeps the unsigned subtraction below from wrapping.
    const size_t fixed = text.size() + 1 + tail.size();
    if (fixed > kMaxGeneratedMappingLength)
        return "";

    std::string cleanName;
    // A comma separates fields, so one left in the name would push the rest of it into the next
    // field.
    for (char c : name)
        if (c != ',')
            cleanName += c;
    if (cleanName.size() > kMaxGeneratedMappingLength - fixed) {
        // The byte at keep is the first one dropped. If it continues a character, the cut moves
        // back to that character's lead byte: with a two-byte character at 4 and 5, a keep of 5
        // becomes 4 and the whole character goes.
        size_t keep = kMaxGeneratedMappingLength - fixed;
        // Not in the middle of a UTF-8 sequence.
        while (keep > 0 && (static_cast<unsigned char>(cleanName[keep]) & 0xC0) == 0x80)
            --keep;
        cleanName.resize(keep);
    }
    return text + "," + cleanName + tail;
}
