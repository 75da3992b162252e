// Option reads on arbitrary command and session URLs, as the page and the launch URL
// can send them: any length, broken escapes, embedded NULs, characters above 0xFF.
#include "osa/OSAString.h"
#include "osa/URLOptions.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The first byte picks a name from the input itself so that matches actually happen.
    if (size == 0)
        return 0;
    const size_t nameLength = data[0] % 8;
    if (size < 1 + nameLength)
        return 0;
    const std::string nameBytes(reinterpret_cast<const char*>(data + 1), nameLength);
    const std::string urlBytes(reinterpret_cast<const char*>(data + 1 + nameLength), size - 1 - nameLength);

    std::wstring url = toWstring(urlBytes);
    // Every 16th byte above 0xF0 widens to a character outside one byte, as a page can send.
    for (size_t i = 0; i < url.size(); i += 16)
        if (static_cast<uint32_t>(url[i]) > 0xF0)
            url[i] = static_cast<wchar_t>(0x2600 + url[i]);
    const std::wstring name = toWstring(nameBytes);

    const std::wstring value = vl::GetURLOption(url, name);
    if (value.size() > url.size())
        __builtin_trap();
    (void)vl::URLOptionExists(url, name);
    (void)vl::GetBoolURLOption(url, name);
    (void)vl::GetLongURLOption(url, name, 7);
    (void)vl::GetFloatURLOption(url, name, 1.5f);

    const std::string unescaped = vl::CurlUnescape(urlBytes);
    if (unescaped.size() > urlBytes.size())
        __builtin_trap();
    if (vl::CurlUnescape(vl::CurlEscape(urlBytes)) != urlBytes)
        __builtin_trap();
    (void)vl::ContainsUnescapedCharacters(urlBytes);
    (void)encodeJSON(url);
    (void)HashDjb2Url(urlBytes.c_str());
    return 0;
}
