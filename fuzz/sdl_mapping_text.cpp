// Mapping texts the controller source reads from SDL (tagging generic mappings) and builds
// from a device's GUID and name (any USB device names itself).
#include "connection/SDLMappingText.h"
#include "osa/SDLMappings.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);

    const std::string tagged = TagGenericMapping(text);
    if (tagged.size() < text.size())
        std::abort();

    AsciiLower(text);

    // The first 32 bytes stand for the GUID text, the rest for the device name.
    const std::string guid = text.substr(0, 32);
    const std::string name = size > 32 ? text.substr(32) : std::string();
    const std::string body = kSDLMappingBody3250Full;
    const std::string mapping = MakeGeneratedMapping(guid, name, "Linux", body.c_str());
    if (!mapping.empty()) {
        if (mapping.size() > kMaxGeneratedMappingLength)
            std::abort();
        if (mapping.compare(mapping.size() - body.size(), body.size(), body) != 0)
            std::abort();
        // Exactly the commas of the fixed parts: the name brought none.
        size_t commas = 0;
        for (char c : mapping)
            commas += c == ',';
        size_t bodyCommas = 0;
        for (char c : body)
            bodyCommas += c == ',';
        if (commas != bodyCommas + 3)
            std::abort();
    }
    return 0;
}
