// Translations: language codes, lookups, the dictionary command (replace, not merge;
// every shape of JSON; malformed text) and lookups racing a replacement.
#include "app/TranslationCommands.h"
#include "app/Translations.h"
#include "osa/OSAString.h"
#include "osa/URLOptions.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace vl;

// Checks how a language code selects a language, how the JSON of the dictionary command becomes
// one lookup table per namespace, and what Translate returns with and without a match. The
// language and the dictionaries are global, so each test starts and ends in English with no
// dictionaries. Tests install dictionaries directly or through a percent-encoded command, then
// read them back with Translate and count log lines. The last test does this from several threads
// while the tables are being swapped.
class TranslationsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetTranslationDictionaries({});
        SetLanguage(LANGUAGE_EN);
        // Setting the language writes a log line of its own, so the log is cleared last and a
        // test's counts start from zero.
        log.Clear();
    }
    void TearDown() override { SetUp(); }

    // The command as the bridge hands it over, with the dictionary percent-encoded.
    static std::wstring DictionaryCommand(const std::string& json)
    {
        // Escaping keeps characters such as & and % inside the JSON from being read as part of the
        // URL's option syntax.
        return L"velmora://setTranslationDictionary?dictionary=" + CurlEscape(toWstring(json));
    }

    kxtest::LogCapture log{LOG_LEVEL_NONE};
};

struct tLanguageCase {
    const char* code;
    Language language;
    // False when English was only the fallback. "en" and "fr" both end in English, and just this
    // result and the error line tell them apart.
    bool accepted;
};

TEST_F(TranslationsTest, LanguageCodesChooseByThePartBeforeTheFirstDash)
{
    // "zh-Hant" is cut to "zh" and so gets the same language as "zh-Hans". "zh_CN" has no dash, so
    // the whole text is compared and fails. "-en" leaves an empty part before its dash, and "EN"
    // fails because the comparison is case-sensitive.
    const tLanguageCase cases[] = {
        {"en", LANGUAGE_EN, true},        {"en-GB", LANGUAGE_EN, true},    {"zh-Hans", LANGUAGE_ZH_HANS, true},
        {"zh-Hant", LANGUAGE_ZH_HANS, true}, {"zh", LANGUAGE_ZH_HANS, true}, {"th-TH", LANGUAGE_TH, true},
        {"th", LANGUAGE_TH, true},        {"fr", LANGUAGE_EN, false},      {"EN", LANGUAGE_EN, false},
        {"", LANGUAGE_EN, false},         {"-en", LANGUAGE_EN, false},     {"zh_CN", LANGUAGE_EN, false},
    };
    for (const auto& c : cases) {
        SetLanguage(LANGUAGE_TH); // something else first, so that a fallback shows
        log.Clear();
        EXPECT_EQ(SetLanguage(std::string(c.code)), c.accepted) << c.code;
        EXPECT_EQ(GetLanguage(), c.language) << c.code;
        const std::string error = std::string("I18N Language ") + c.code + " does not have a fallback, using en";
        EXPECT_EQ(log.Count(error), c.accepted ? 0u : 1u) << c.code;
        // This line names the language in effect afterwards, so it also appears when the fallback
        // was used.
        EXPECT_EQ(log.Count(std::string("Language set to ") + GetLanguageName()), 1u) << c.code;
    }
}

TEST_F(TranslationsTest, LanguageNamesAndAnUnhandledValue)
{
    SetLanguage(LANGUAGE_ZH_HANS);
    EXPECT_STREQ(GetLanguageName(), "zh-Hans");
    SetLanguage(LANGUAGE_TH);
    EXPECT_STREQ(GetLanguageName(), "th");
    log.Clear();
    // A value outside the enumeration is stored as it is; only its name falls back to "en".
    SetLanguage(static_cast<Language>(7));
    EXPECT_EQ(GetLanguage(), 7);
    EXPECT_STREQ(GetLanguageName(), "en");
    // SetLanguage logs the name and GetLanguageName is asked for it again, so the count is bounded
    // only from below.
    EXPECT_GE(log.Count("I18N Unhandled language 7, returning en"), 1u);
}

TEST_F(TranslationsTest, LanguageCommandReadsItsOption)
{
    EXPECT_TRUE(SetCurrentLanguageFromCommand(L"velmora://setCurrentLanguage?language=th-TH&x=1"));
    EXPECT_EQ(GetLanguage(), LANGUAGE_TH);
    // An empty option is a failure that still changes the language: Thai from the call above gives
    // way to English.
    EXPECT_FALSE(SetCurrentLanguageFromCommand(L"velmora://setCurrentLanguage?language="));
    EXPECT_EQ(GetLanguage(), LANGUAGE_EN);
}

TEST_F(TranslationsTest, WithoutDictionariesTextsStayAsTheyAre)
{
    // Starts as the opposite of the expected result, so the check below fails if Translate leaves
    // the flag untouched.
    bool found = true;
    EXPECT_EQ(Translate(TRANSLATION_NAMESPACE_NATIVE, "Score", &found), "Score");
    EXPECT_FALSE(found);
    EXPECT_EQ(log.Count("I18N Text \"Score\" has no translation to en"), 1u);
}

TEST_F(TranslationsTest, NamespacesAreLookedUpByTheirValue)
{
    SetTranslationDictionariesFromCommand(
        DictionaryCommand(R"({"native":{"Score":"Punkte"},"challenge_script":{"Time Left":"Restzeit"}})"));
    bool found = false;
    EXPECT_EQ(Translate(TRANSLATION_NAMESPACE_NATIVE, "Score", &found), "Punkte");
    EXPECT_TRUE(found);
    EXPECT_EQ(log.Count("I18N Text \"Score\" translated to \"Punkte\""), 1u);
    // A text is not searched for in the other namespace: "Score" exists only in "native", so here
    // it comes back unchanged.
    EXPECT_EQ(Translate(TRANSLATION_NAMESPACE_CHALLENGE_SCRIPT, "Score", &found), "Score");
    EXPECT_FALSE(found);
    // Every value but 0 is the challenge script's namespace.
    EXPECT_EQ(Translate(static_cast<TranslationNamespace>(5), "Time Left"), "Restzeit");
    EXPECT_EQ(Translate(TRANSLATION_NAMESPACE_NATIVE, "Time Left"), "Time Left");
    EXPECT_EQ(log.Count("Received new translation dictionaries: "), 1u);
    EXPECT_EQ(log.Count("I18NGot a translation dictionary for the \"native\" namespace"), 1u);
    EXPECT_EQ(log.Count("I18NGot translation from \"Score\" to \"Punkte\""), 1u);
    EXPECT_EQ(log.Count("I18N Translation dictionaries set"), 1u);
}

TEST_F(TranslationsTest, ANewDictionaryReplacesEverythingSentBefore)
{
    SetTranslationDictionariesFromCommand(DictionaryCommand(R"({"native":{"Score":"Punkte"}})"));
    // This command does not mention "native", and that namespace disappears along with its texts
    // instead of surviving beside the new one.
    SetTranslationDictionariesFromCommand(DictionaryCommand(R"({"challenge_script":{"Lives":"Leben"}})"));
    bool found = true;
    EXPECT_EQ(Translate(TRANSLATION_NAMESPACE_NATIVE, "Score", &found), "Score");
    EXPECT_FALSE(found);
    EXPECT_EQ(Translate(TRANSLATION_NAMESPACE_CHALLENGE_SCRIPT, "Lives"), "Leben");
}

struct tShapeCase {
    const char* name;
    const char* json;
    // Expected lookups in "native": text -> translation, or null for none.
    std::vector<std::pair<const char*, const char*>> native;
    // Whether the key is in the parsed result at all, even with no texts under it:
    // {"native":"text"} yields an existing but empty namespace.
    bool nativeExists;
};

TEST_F(TranslationsTest, DictionariesOfEveryShape)
{
    // Only string values two levels down give a translation; other values there give an empty one,
    // and nothing inside them is lifted out. A repeated namespace starts again from empty, so the
    // first one's "a" is lost. In the nested case the inner "native" sits too deep to count, so
    // "yes" wins over "no".
    const tShapeCase cases[] = {
        {"object of objects", R"({"native":{"a":"A","b":"B"}})", {{"a", "A"}, {"b", "B"}, {"c", nullptr}}, true},
        {"translation not a string", R"({"native":{"n":5,"t":true,"z":null,"o":{"x":"y"},"l":["q"]}})",
         {{"n", ""}, {"t", ""}, {"z", ""}, {"o", ""}, {"l", ""}, {"x", nullptr}, {"q", nullptr}},
         true},
        {"namespace not an object", R"({"native":"text"})", {{"text", nullptr}}, true},
        {"namespace an array of objects", R"({"native":[{"a":"A"}]})", {{"a", nullptr}}, true},
        {"top level an array", R"([{"native":{"a":"A"}}])", {{"a", nullptr}}, false},
        {"top level a string", R"("native")", {}, false},
        {"repeated namespace: the last counts", R"({"native":{"a":"A"},"native":{"b":"B"}})",
         {{"a", nullptr}, {"b", "B"}}, true},
        {"repeated text: the last counts", R"({"native":{"a":"1","a":"2"}})", {{"a", "2"}}, true},
        {"after a nested namespace", R"({"x":{"a":{"native":{"a":"no"}}},"native":{"a":"yes"}})", {{"a", "yes"}},
         true},
        {"UTF-8 and escapes", "{\"native\":{\"\\u5f97\\u5206\":\"\xE0\xB8\x84\\n\"}}",
         {{"\xE5\xBE\x97\xE5\x88\x86", "\xE0\xB8\x84\n"}}, true},
        {"empty object", "{}", {}, false},
    };
    for (const auto& c : cases) {
        TranslationDictionaries out;
        // True means that the text is well-formed JSON, not that it held anything usable: an array
        // or a string at the top level also passes and yields no namespaces.
        EXPECT_TRUE(ParseTranslationDictionaries(c.json, out)) << c.name;
        EXPECT_EQ(out.count("native") == 1, c.nativeExists) << c.name;
        SetTranslationDictionaries(out);
        for (const auto& [text, translation] : c.native) {
            bool found = false;
            const std::string shown = Translate(TRANSLATION_NAMESPACE_NATIVE, text, &found);
            // An empty translation still counts as found: "n" gives "" with the flag set, while
            // the missing "x" gives back "x" with the flag cleared.
            EXPECT_EQ(found, translation != nullptr) << c.name << ": " << text;
            EXPECT_EQ(shown, translation ? translation : text) << c.name << ": " << text;
        }
    }
}

TEST_F(TranslationsTest, MalformedTextEmptiesTheDictionaries)
{
    // Several of these break only after a complete "a" to "A" pair has been read, so they also
    // show that nothing from a partly read text is kept.
    const char* cases[] = {
        "",
        "not json",
        R"({"native":{"a":"A"})",
        R"({"native":{"a":"A"}} trailing)",
        R"({"native":{"a":"A",}})",
        "{\"native\":{\"a\":\"\xC3\x28\"}}", // ill-formed UTF-8 inside a string
        "{\"native\":{\"a\":\"\x01\"}}",     // a raw control character
    };
    for (const char* json : cases) {
        // Filled again before each case; otherwise a malformed text that left the old dictionaries
        // in place could go unnoticed after the first round.
        SetTranslationDictionariesFromCommand(DictionaryCommand(R"({"native":{"Score":"Punkte"}})"));
        ASSERT_EQ(Translate(TRANSLATION_NAMESPACE_NATIVE, "Score"), "Punkte");
        log.Clear();
        SetTranslationDictionariesFromCommand(DictionaryCommand(json));
        EXPECT_EQ(log.Count("Error parsing translation dictionaries, using an empty one: "), 1u) << json;
        // The failed parse still goes on to install its empty result, so this line appears as well
        // as the error.
        EXPECT_EQ(log.Count("I18N Translation dictionaries set"), 1u) << json;
        EXPECT_EQ(Translate(TRANSLATION_NAMESPACE_NATIVE, "Score"), "Score") << json;
    }
}

TEST_F(TranslationsTest, DeepNestingNeitherRecursesNorBuildsATree)
{
    // A parser that called itself for each level would need 200000 nested calls here and would be
    // likely to run out of stack.
    const size_t depth = 200000;
    std::string deep = R"({"native":{"a":"A","b":)";
    // The value of "b" is a 200000-deep array. It is not a string, so "b" gets an empty
    // translation and "a", read before it, stays intact.
    deep += std::string(depth, '[') + std::string(depth, ']') + "}}";
    TranslationDictionaries out;
    ASSERT_TRUE(ParseTranslationDictionaries(deep, out));
    EXPECT_EQ(out["native"]["a"], "A");
    EXPECT_EQ(out["native"]["b"], "");

    // These braces are never closed, so the parse fails. `out` still holds the entries of the
    // first parse, and the failure has to clear them too.
    std::string unbalanced = "{\"native\":" + std::string(depth, '{');
    EXPECT_FALSE(ParseTranslationDictionaries(unbalanced, out));
    EXPECT_TRUE(out.empty());
}

// Four threads translate while another replaces the dictionaries: every answer is one
// of the two dictionaries' (run under TSan, this is the lock check).
TEST_F(TranslationsTest, LookupsFromManyThreadsWhileReplaced)
{
    const TranslationDictionaries first{{"native", {{"Score", "Punkte"}, {"Lives", "Leben"}}}};
    // "Lives" is missing here on purpose: while this dictionary is installed a reader gets the
    // text itself back, which is why the check accepts "Lives" next to "Leben".
    const TranslationDictionaries second{{"native", {{"Score", "Score!"}}}};
    SetTranslationDictionaries(first);
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t)
        readers.emplace_back([&] {
            for (int i = 0; i < 2000 && !stop.load(); ++i) {
                const std::string score = Translate(TRANSLATION_NAMESPACE_NATIVE, "Score");
                const std::string lives = Translate(TRANSLATION_NAMESPACE_NATIVE, "Lives");
                // The two lookups are separate calls and a swap may fall between them, so each
                // answer is judged on its own; "Punkte" together with "Lives" is a valid pair.
                if ((score != "Punkte" && score != "Score!") || (lives != "Leben" && lives != "Lives"))
                    ++wrong;
            }
        });
    // Step 0 installs `second`, so the very first call already changes what was set above; the
    // dictionaries then alternate until step 499 installs `first`.
    for (int i = 0; i < 500; ++i)
        SetTranslationDictionaries(i % 2 ? first : second);
    stop = true;
    // The readers use this function's local variables by reference, so all of them must end before
    // the function returns.
    for (auto& reader : readers)
        reader.join();
    EXPECT_EQ(wrong.load(), 0);
}

} // namespace
