// The launch URL as any command line can carry it: NUL-separated arguments of any bytes
// and any length.
#include "cocos2d/platform/desktop/vlglfw.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<std::string> arguments{"velmora"};
    std::string current;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            arguments.push_back(current);
            current.clear();
        } else {
            current.push_back(static_cast<char>(data[i]));
        }
    }
    arguments.push_back(current);
    std::vector<const char*> argv;
    for (const std::string& a : arguments)
        argv.push_back(a.c_str());

    vlglfwClearStartupURL();
    vlglfwSetLaunchArguments(static_cast<int>(argv.size()), argv.data());
    const char* url = vlglfwGetStartupURL();
    if (url) {
        // What is kept is one of the arguments, short and free of control characters.
        const size_t length = std::strlen(url);
        if (length == 0 || length > 8192)
            __builtin_trap();
        for (size_t i = 0; i < length; ++i)
            if (static_cast<unsigned char>(url[i]) < 0x20 || static_cast<unsigned char>(url[i]) >= 0x7F)
                __builtin_trap();
        bool found = false;
        for (size_t i = 1; i < arguments.size(); ++i)
            found = found || arguments[i] == url;
        if (!found)
            __builtin_trap();
    }
    return 0;
}
