// The metrics record from any diagnostics text: refused unless it is a JSON object, and
// otherwise always a JSON object of strings.
#include "osa/Metrics.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::string out;
    if (!BuildMetricsJson(input, input.substr(0, 8), "", "", "", "", "", "", "", "", size & 1, size & 2, "t", out))
        return 0;
    const nlohmann::json parsed = nlohmann::json::parse(out, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object())
        __builtin_trap();
    for (const auto& member : parsed)
        if (!member.is_string())
            __builtin_trap();
    return 0;
}
