/*
 * Holds the process-wide language and translation dictionaries and answers lookups from them. Both
 * live in one tTranslationState reached through State(), so whichever function runs first creates
 * it and logs the default language. A new dictionary set is copied and then swapped in under the
 * write lock, while Translate searches under the read lock and logs after releasing it. The
 * language is a separate atomic and plays no part in the lookup.
 */
#include "app/Translations.h"

#include "log/KXLog.h"
#include "osa/WORMCritSect.h"

#include <atomic>

namespace vl {

namespace {

struct tTranslationState {
    tTranslationState() : lock("Translation dictionary")
    {
        KXLogLine(LOG_LEVEL_IMPORTANT, "Language set to %s", "en");
    }

    std::atomic<int32_t> language{LANGUAGE_EN};
    WORMCritSect lock;
    TranslationDictionaries dictionaries; // guarded by lock
};

// Made on the first use of any function here (thread-safe static initialisation), gone
// at process exit.
tTranslationState& State()
{
    static tTranslationState state;
    return state;
}

// A number outside the enum is logged on each call and named "en", but the stored value is left
// unchanged.
const char* NameOf(int32_t language)
{
    switch (language) {
    case LANGUAGE_EN:
        return "en";
    case LANGUAGE_ZH_HANS:
        return "zh-Hans";
    case LANGUAGE_TH:
        return "th";
    default:
        KXLogLine(LOG_LEVEL_IMPORTANT, "I18N Unhandled language %d, returning en", language);
        return "en";
    }
}

} // namespace

void SetLanguage(Language language)
{
    State().language.store(language);
    KXLogLine(LOG_LEVEL_IMPORTANT, "Language set to %s", NameOf(language));
}

bool SetLanguage(const std::string& code)
{
    // Without a '-', find gives npos and substr keeps the whole code. "zh-Hant" becomes "zh" and
    // so selects LANGUAGE_ZH_HANS, while "EN" matches nothing, since the comparison is
    // case-sensitive.
    const std::string base = code.substr(0, code.find('-'));
    if (base == "en") {
        SetLanguage(LANGUAGE_EN);
        return true;
    }
    if (base == "zh") {
        SetLanguage(LANGUAGE_ZH_HANS);
        return true;
    }
    if (base == "th") {
        SetLanguage(LANGUAGE_TH);
        return true;
    }
    State(); // the first use logs before the ERROR line
    KXLogLine(LOG_LEVEL_ERROR, "I18N Language %s does not have a fallback, using en", code.c_str());
    SetLanguage(LANGUAGE_EN);
    return false;
}

// The cast does not check the range, so a caller that indexes a table with the result must do so
// itself.
Language GetLanguage() { return static_cast<Language>(State().language.load()); }

const char* GetLanguageName() { return NameOf(State().language.load()); }

const char* TranslationNamespaceName(TranslationNamespace ns)
{
    return ns == TRANSLATION_NAMESPACE_NATIVE ? "native" : "challenge_script";
}

void SetTranslationDictionaries(const TranslationDictionaries& dictionaries)
{
    tTranslationState& state = State();
    for (const auto& [name, dictionary] : dictionaries) {
        KXLogLine(LOG_LEVEL_IMPORTANT, "I18NGot a translation dictionary for the \"%s\" namespace", name.c_str());
        for (const auto& [from, to] : dictionary)
            KXLogLine(LOG_LEVEL_INFO, "I18NGot translation from \"%s\" to \"%s\"", from.c_str(), to.c_str());
    }
    // Copied before the lock is taken, so that readers wait only for the swap.
    TranslationDictionaries replacement = dictionaries;
    {
        WORMCritSectScopeWrite hold(state.lock);
        // After the swap the old dictionaries are in replacement, which is declared outside this
        // block, so they are destroyed after the lock is released.
        state.dictionaries.swap(replacement);
    }
    KXLogLine(LOG_LEVEL_INFO, "I18N Translation dictionaries set");
}

std::string Translate(TranslationNamespace ns, const std::string& text, bool* found)
{
    tTranslationState& state = State();
    std::string translation;
    bool have = false;
    {
        WORMCritSectScopeRead hold(state.lock);
        const auto dictionary = state.dictionaries.find(TranslationNamespaceName(ns));
        if (dictionary != state.dictionaries.end()) {
            const auto entry = dictionary->second.find(text);
            if (entry != dictionary->second.end()) {
                // Copied while the lock is held, because a swap by another thread could destroy
                // the entry once it is released.
                translation = entry->second;
                have = true;
            }
        }
    }
    if (found)
        *found = have;
    // An entry with an empty translation counts as found, so the empty text is returned and not
    // the source text.
    if (have) {
        KXLogLine(LOG_LEVEL_INFO, "I18N Text \"%s\" translated to \"%s\"", text.c_str(), translation.c_str());
        return translation;
    }
    KXLogLine(LOG_LEVEL_INFO, "I18N Text \"%s\" has no translation to %s", text.c_str(), GetLanguageName());
    return text;
}

} // namespace vl
