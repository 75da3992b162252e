// The launch URL from the command line. Every byte is untrusted: the argument comes
// from whatever opened the client.
#include "cocos2d/platform/desktop/vlglfw.h"

#include "log/KXLog.h"
#include "osa/ByteReader.h"

#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace {

constexpr size_t kMaxLaunchURLBytes = 8 * 1024;

std::optional<std::string> g_launchURL;

bool IsAlpha(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }
bool IsHex(uint8_t c) { return IsDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

// The characters a URI may hold as text, percent escapes aside.
bool IsURICharacter(uint8_t c)
{
    return IsAlpha(c) || IsDigit(c) || std::strchr("-._~:/?#[]@!$&'()*+,;=%", c) != nullptr;
}

bool EqualsNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

// Why the text is not a launch URL, or null when it is one.
const char* CheckLaunchURL(const char* text, size_t length)
{
    if (length == 0)
        return "empty";
    ByteReader reader(text, length);
    uint8_t c = 0;
    size_t schemeLength = 0;
    bool inScheme = true;
    while (reader.u8(c)) {
        if (c < 0x20 || c == 0x7F)
            return "it holds control characters";
        if (!IsURICharacter(c))
            return "not an absolute URI";
        if (inScheme) {
            if (c == ':') {
                if (schemeLength == 0)
                    return "not an absolute URI";
                inScheme = false;
                continue;
            }
            const bool fits =
                schemeLength == 0 ? IsAlpha(c) : (IsAlpha(c) || IsDigit(c) || c == '+' || c == '-' || c == '.');
            if (!fits)
                return "not an absolute URI";
            ++schemeLength;
            continue;
        }
        if (c == '%') {
            uint8_t h1 = 0, h2 = 0;
            if (!reader.u8(h1) || !reader.u8(h2) || !IsHex(h1) || !IsHex(h2))
                return "not an absolute URI";
        }
    }
    if (inScheme || schemeLength + 1 >= length) // no ':' after the scheme, or nothing after it
        return "not an absolute URI";

    const std::string_view scheme(text, schemeLength);
    const std::string_view rest(text + schemeLength + 1, length - schemeLength - 1);
    if (EqualsNoCase(scheme, "velmora"))
        return nullptr;
    if (EqualsNoCase(scheme, "http") || EqualsNoCase(scheme, "https")) {
        // A web link needs a host: "//" and an authority that is not empty.
        if (rest.size() < 3 || rest.substr(0, 2) != "//" || rest[2] == '/' || rest[2] == '?' || rest[2] == '#')
            return "a web link without a host";
        return nullptr;
    }
    return "a scheme the client does not handle";
}

} // namespace

extern "C" void vlglfwSetLaunchArguments(int argc, const char* const* argv)
{
    if (argc <= 1 || !argv)
        return;
    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        if (!argument)
            continue;
        // Looked at no further than one byte past the limit.
        const size_t length = strnlen(argument, kMaxLaunchURLBytes + 1);
        if (length > kMaxLaunchURLBytes) {
            KXLogLine(LOG_LEVEL_WARNING, "Launch argument %d ignored: longer than %zu bytes", i, kMaxLaunchURLBytes);
            continue;
        }
        if (const char* why = CheckLaunchURL(argument, length)) {
            // The argument itself is not logged: it may hold anything.
            KXLogLine(LOG_LEVEL_WARNING, "Launch argument %d ignored: %s", i, why);
            continue;
        }
        g_launchURL.emplace(argument, length);
        KXLogLine(LOG_LEVEL_INFO, "Launch URL taken from argument %d (%zu bytes)", i, length);
    }
}

extern "C" const char* vlglfwGetStartupURL(void) { return g_launchURL ? g_launchURL->c_str() : nullptr; }

extern "C" void vlglfwClearStartupURL(void) { g_launchURL.reset(); }
