// Translation dictionaries as the page sends them: any bytes as the JSON text, parsed,
// installed and looked up.
#include "app/TranslationCommands.h"
#include "app/Translations.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    vl::TranslationDictionaries dictionaries;
    const bool parsed = vl::ParseTranslationDictionaries(text, dictionaries);
    if (!parsed && !dictionaries.empty())
        __builtin_trap(); // an unparsable text gives no namespaces
    vl::SetTranslationDictionaries(dictionaries);
    // Every entry installed is found again, in the namespace it came in.
    for (const auto& [name, dictionary] : dictionaries) {
        if (name != "native" && name != "challenge_script")
            continue;
        const auto ns = name == "native" ? vl::TRANSLATION_NAMESPACE_NATIVE : vl::TRANSLATION_NAMESPACE_CHALLENGE_SCRIPT;
        for (const auto& [from, to] : dictionary) {
            bool found = false;
            if (vl::Translate(ns, from, &found) != to || !found)
                __builtin_trap();
        }
    }
    return 0;
}
