// The user-defaults file as a reader finds it on disk: any bytes, any nesting, broken
// entities and hex fields. Whatever parses must compose back to a document that parses
// to the same values.
#include "cocos2d/UserDefaultFile.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    cocos2d::UserDefaultValues values;
    std::string failure;
    if (!cocos2d::UserDefaultFile::parse(reinterpret_cast<const char*>(data), size, values, failure))
        return 0;
    for (const auto& [key, value] : values) {
        if (key.empty() || value.empty())
            __builtin_trap();
    }
    const std::string text = cocos2d::UserDefaultFile::compose(values);
    cocos2d::UserDefaultValues again;
    if (!cocos2d::UserDefaultFile::parse(text.data(), text.size(), again, failure) || again != values)
        __builtin_trap();
    return 0;
}
