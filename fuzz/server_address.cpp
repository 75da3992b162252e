// The server address text from the front end's session URL, as the engine client's Setup
// reads it: "a.b.c.d:port".
#include "engine/KXEngineClient.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    tKXServerAddress address;
    if (!KXParseServerAddress(text.c_str(), address))
        return 0;
    // What it accepts prints back as the text it read, but for leading zeros.
    char again[32];
    std::snprintf(again, sizeof again, "%d.%d.%d.%d:%d", address.parts[0], address.parts[1], address.parts[2],
                  address.parts[3], address.port);
    tKXServerAddress second;
    if (!KXParseServerAddress(again, second) || second.port != address.port || address.port < 1 ||
        address.port > 65535)
        __builtin_trap();
    for (int i = 0; i < 4; ++i)
        if (address.parts[i] < 0 || address.parts[i] > 255 || second.parts[i] != address.parts[i])
            __builtin_trap();
    return 0;
}
