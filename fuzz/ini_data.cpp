// Settings files as a server's operator or a damaged disk may leave them: any bytes,
// over-long lines, NULs, lone quotes, sections without an end.
#include "osa/INIdata.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CINIdata ini;
    (void)ini.LoadFromText(std::string_view(reinterpret_cast<const char*>(data), size));
    for (const auto& [section, keys] : ini.GetSections()) {
        for (const auto& [key, value] : keys) {
            if (key.size() > CINIdata::kMaxLineLength || value.size() > CINIdata::kMaxLineLength)
                __builtin_trap();
            if (ini.GetValue(section.c_str(), key.c_str(), nullptr) != value && key.find('\0') == std::string::npos &&
                section.find('\0') == std::string::npos)
                __builtin_trap();
        }
    }
    return 0;
}
