// Translations of the texts the client draws itself (HUD labels, notifications, the
// challenge animations, the on-screen keyboard).
//
// The front end chooses the language and sends the dictionaries, grouped by namespace;
// they are kept process-wide. The language does not choose a dictionary (the front end
// sends those of the language it shows): it only names the log lines and selects fonts.
//
// Any thread: lookups read under the "Translation dictionary" lock, replacement writes
// under it; the language is atomic.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

namespace vl {

enum Language : int32_t {
    LANGUAGE_EN = 0,
    LANGUAGE_ZH_HANS = 1,
    LANGUAGE_TH = 2,
};

// 0 selects the namespace "native"; any other value "challenge_script".
enum TranslationNamespace : int32_t {
    TRANSLATION_NAMESPACE_NATIVE = 0,
    TRANSLATION_NAMESPACE_CHALLENGE_SCRIPT = 1,
};

// Source text to translated text, all UTF-8.
using TranslationDictionary = std::unordered_map<std::string, std::string>;
// Namespace name to its dictionary.
using TranslationDictionaries = std::unordered_map<std::string, TranslationDictionary>;

void SetLanguage(Language language);
// The part of the code before its first '-' chooses: "en", "zh" or "th" (exact). Any other
// code gives English and false.
bool SetLanguage(const std::string& code);
Language GetLanguage();
// "en", "zh-Hans" or "th"; "en" for a stored value outside them.
const char* GetLanguageName();

// Replaces every dictionary sent before; nothing is merged.
void SetTranslationDictionaries(const TranslationDictionaries& dictionaries);
// The translation, or the text itself when its namespace or entry is missing.
std::string Translate(TranslationNamespace ns, const std::string& text, bool* found = nullptr);

// The name a namespace value selects.
const char* TranslationNamespaceName(TranslationNamespace ns);

} // namespace vl
