/*
 * Checks the settings store from two sides: through the UserDefault singleton and its file on
 * disk, and through UserDefaultFile's parse and compose on text alone. The disk cases point the
 * environment at a temporary folder, change values in memory, write them with flush, then destroy
 * the instance and read again, so that what they compare has been through the file. The singleton
 * and the environment are shared by the whole process, which is why the fixture sets the variables
 * before each case and destroys the instance after it.
 */
#include "cocos2d/UserDefault.h"
#include "cocos2d/UserDefaultFile.h"
#include "osa/OSAUserDefaults.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

using cocos2d::UserDefault;
using cocos2d::UserDefaultFile;
using cocos2d::UserDefaultValues;

namespace {

// The stream is a temporary, so the file is written out and closed when the statement ends, before
// a test opens the store on it.
void WriteFile(const std::string& path, const std::string& bytes)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// Keeps the permission bits and drops the file type, so the result compares directly with 0600. A
// failed stat gives 0, which no case expects, so a missing file fails the comparison.
mode_t ModeOf(const std::string& path)
{
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

// Each case gets its own home and configuration folder and a fresh instance.
class UserDefaults : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(m_home.path().empty());
        ::setenv("HOME", m_home.path().c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (m_home.path() + "/config").c_str(), 1);
        m_file = m_home.path() + "/config/velmora/UserDefault.xml";
    }
    // Runs while m_home still exists, since gtest destroys the fixture's members only after
    // TearDown.
    void TearDown() override { UserDefault::destroyInstance(); }

    // As a new run of the client would see the store.
    UserDefault* Reopen()
    {
        UserDefault::destroyInstance();
        return UserDefault::getInstance();
    }

    kxtest::TempDir m_home;
    std::string m_file;
};

TEST_F(UserDefaults, PathFollowsTheConfigurationFolder)
{
    EXPECT_EQ(UserDefault::getXMLFilePath(), m_file);
    ::setenv("XDG_CONFIG_HOME", "relative/ignored", 1);
    // A relative XDG_CONFIG_HOME counts as unset, so the path falls back to .config under HOME.
    // The path follows the environment at each call, with no new instance needed.
    EXPECT_EQ(UserDefault::getXMLFilePath(), m_home.path() + "/.config/velmora/UserDefault.xml");
    ::unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(UserDefault::getXMLFilePath(), m_home.path() + "/.config/velmora/UserDefault.xml");
}

TEST_F(UserDefaults, ValuesSurviveANewInstanceByteForByte)
{
    // Most rows hold what an XML attribute would change or cannot carry: a parser turns raw tabs
    // and line breaks into blanks, and zero bytes or broken UTF-8 are not allowed at all. The
    // zero-byte row states its length, 4, because a string built from the pointer alone would end
    // after the a.
    struct Case {
        const char* what;
        std::string key;
        std::string value;
    } cases[] = {
        {"plain", "viewMode", "WindowedFullscreen"},
        {"XML specials", "a<b>&\"'", "<tag attr=\"x\">&amp;</tag>"},
        {"UTF-8", "na\xc3\xafve", "\xe2\x82\xac \xf0\x9f\x8e\xae"},
        {"blank only", "blank", "   "},
        {"leading and trailing blanks", " padded ", "  x  "},
        {"line breaks", "lines", "one\r\ntwo\nthree\r"},
        {"tab", "tab\tbed", "a\tb"},
        {"zero bytes", "zeros", std::string("a\0b\0", 4)},
        {"control bytes", "ctl\x01", "\x1b[0m\x7f"},
        {"not UTF-8", "bad\xc3", "\xff\xfe\xc3"},
        {"surrogate coded", "sur", "\xed\xa0\x80"},
        {"long", "long", std::string(100000, 'x')},
    };
    UserDefault* store = UserDefault::getInstance();
    // Keys go in as C strings, so only values can hold zero bytes. All rows share one file, so a
    // row that damaged it would show in its neighbours too.
    for (const auto& c : cases)
        store->setStringForKey(c.key.c_str(), c.value);
    ASSERT_TRUE(store->flush());

    store = Reopen();
    for (const auto& c : cases)
        EXPECT_EQ(store->getStringForKey(c.key.c_str()), c.value) << c.what;
    EXPECT_EQ(store->getStringForKey("absent"), "");
    EXPECT_EQ(store->getStringForKey("absent", "fallback"), "fallback");
}

TEST_F(UserDefaults, FileTextKeepsReadableValuesReadable)
{
    UserDefault* store = UserDefault::getInstance();
    store->setStringForKey("viewMode", "Maximised");
    // The line break forces the hex form: a, newline, b becomes 61 0a 62.
    store->setStringForKey("ctl", "a\nb");
    ASSERT_TRUE(store->flush());
    // The whole text is compared, so indentation and order count too: ctl stands first although it
    // was set second.
    EXPECT_EQ(kxtest::ReadFile(m_file),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<userDefaultRoot>\n"
              "    <setting key=\"ctl\" valueHex=\"610a62\"/>\n"
              "    <setting key=\"viewMode\" value=\"Maximised\"/>\n"
              "</userDefaultRoot>\n");
}

TEST_F(UserDefaults, EmptyValueAndDeleteRemoveTheSetting)
{
    UserDefault* store = UserDefault::getInstance();
    store->setStringForKey("a", "1");
    store->setStringForKey("b", "2");
    ASSERT_TRUE(store->flush());
    store->setStringForKey("a", "");
    store->deleteValueForKey("b");
    // Deleting a key that was never set must do no harm: the flush after it still has to succeed.
    store->deleteValueForKey("never-there");
    ASSERT_TRUE(store->flush());
    store = Reopen();
    EXPECT_EQ(store->getStringForKey("a"), "");
    EXPECT_EQ(store->getStringForKey("b"), "");
}

TEST_F(UserDefaults, FileAndFolderAreTheOwnersOnly)
{
    // Starts from a file that others may read, to see that rewriting it does not carry the old
    // mode over.
    WriteFile(m_file, "<userDefaultRoot><setting key=\"k\" value=\"v\"/></userDefaultRoot>");
    ::chmod(m_file.c_str(), 0644);
    UserDefault* store = UserDefault::getInstance();
    EXPECT_EQ(store->getStringForKey("k"), "v");
    store->setStringForKey("k", "w");
    ASSERT_TRUE(store->flush());
    EXPECT_EQ(ModeOf(m_file), 0600u);

    // A first run makes the folders too.
    std::filesystem::remove_all(m_home.path() + "/config");
    store = Reopen();
    store->setStringForKey("k", "x");
    ASSERT_TRUE(store->flush());
    EXPECT_EQ(ModeOf(m_file), 0600u);
    EXPECT_EQ(ModeOf(m_home.path() + "/config/velmora"), 0700u);
    EXPECT_EQ(ModeOf(m_home.path() + "/config"), 0700u);
}

TEST_F(UserDefaults, FailedWriteIsReportedLeavesNoTemporaryAndIsRetried)
{
    UserDefault* store = UserDefault::getInstance();
    store->setStringForKey("k", "v");
    // A folder where the file should be: the final rename cannot replace it.
    std::filesystem::create_directories(m_file + "/blocker");
    EXPECT_FALSE(store->flush());
    // The only entry allowed is the blocking folder itself, which bears the settings file's name.
    for (const auto& entry : std::filesystem::directory_iterator(m_home.path() + "/config/velmora"))
        EXPECT_EQ(entry.path().filename(), "UserDefault.xml") << "left behind: " << entry.path();

    std::filesystem::remove_all(m_file);
    // Nothing was set since the failed flush, so that flush must have kept the value as unsaved.
    // Otherwise this one could report success without writing, and the reopened store would lack
    // k.
    EXPECT_TRUE(store->flush());
    EXPECT_EQ(Reopen()->getStringForKey("k"), "v");
}

TEST_F(UserDefaults, UnusableFileIsMovedAsideAndNeverOverwritten)
{
    // Two rows hold a well-formed setting for k inside an unusable file, and it must not be
    // rescued from there. The last row is valid XML but exceeds the limit by the 35 characters of
    // its two tags, so its size alone condemns it.
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"not XML", "this is not a settings file"},
        {"cut short", "<userDefaultRoot><setting key=\"k\" value=\"v\"/>"},
        {"other root", "<preferences><setting key=\"k\" value=\"v\"/></preferences>"},
        {"too large", "<userDefaultRoot>" + std::string(UserDefaultFile::kMaxFileSize, ' ') + "</userDefaultRoot>"},
    };
    for (const auto& c : cases) {
        UserDefault::destroyInstance();
        // Clears the previous row's copy, so that the check below can only see the file moved for
        // this row.
        std::filesystem::remove(m_file + ".unreadable");
        WriteFile(m_file, c.bytes);
        UserDefault* store = UserDefault::getInstance();
        EXPECT_EQ(store->getStringForKey("k"), "") << c.what;
        EXPECT_EQ(kxtest::ReadFile(m_file + ".unreadable"), c.bytes) << c.what;
        store->setStringForKey("fresh", "1");
        EXPECT_TRUE(store->flush()) << c.what;
        EXPECT_EQ(Reopen()->getStringForKey("fresh"), "1") << c.what;
        UserDefault::getInstance()->deleteValueForKey("fresh");
    }
}

TEST(UserDefaultFileParse, MalformedEntriesAreSkippedTheRestKept)
{
    const std::string text =
        "<?xml version=\"1.0\"?>\n"
        "<userDefaultRoot>\n"
        "  <setting key=\"good\" value=\"1\"/>\n"
        "  <setting value=\"no key\"/>\n"
        "  <setting key=\"no value\"/>\n"
        "  <setting key=\"\" value=\"empty key\"/>\n"
        "  <setting keyHex=\"6100\" value=\"zero in key\"/>\n"
        "  <setting key=\"odd hex\" valueHex=\"616\"/>\n"
        "  <setting key=\"bad hex\" valueHex=\"6g\"/>\n"
        "  <setting keyHex=\"4142\" valueHex=\"00ff\"/>\n"
        "  <setting key=\"twice\" value=\"first\"/>\n"
        "  <setting key=\"twice\" value=\"second\"/>\n"
        "  <setting key=\"gone\" value=\"x\"/>\n"
        "  <setting key=\"gone\" value=\"\"/>\n"
        "  <other key=\"ignored\" value=\"x\"/>\n"
        "  <setting key=\"nested\" value=\"kept\"><setting key=\"inner\" value=\"x\"/></setting>\n"
        "</userDefaultRoot>\n";
    UserDefaultValues values;
    std::string failure;
    // Parsing succeeds despite the bad entries: one of them spoils itself, not the file.
    ASSERT_TRUE(UserDefaultFile::parse(text.data(), text.size(), values, failure)) << failure;
    // In hex, 4142 is AB and 00ff is a zero byte followed by ff. 616 has an odd number of digits,
    // g is no digit, and 6100 would put a zero byte in a key, so these three go. The later of two
    // equal keys wins, which makes twice second and lets the empty value remove gone. A setting
    // inside another is ignored while the outer one stays.
    const UserDefaultValues expected = {
        {"good", "1"},
        {"AB", std::string("\0\xff", 2)},
        {"twice", "second"},
        {"nested", "kept"},
    };
    EXPECT_EQ(values, expected);
}

TEST(UserDefaultFileParse, ComposeThenParseGivesTheSameValues)
{
    // The value written as an escape sequence would come back as a single less-than sign if
    // compose left its ampersand bare.
    const UserDefaultValues values = {
        {"k", "v"}, {"\x01", "\x02"}, {"sp ace", " "}, {"amp&", "&lt;"}, {"\xc3\xa9", "\xc3"},
    };
    const std::string text = UserDefaultFile::compose(values);
    UserDefaultValues back;
    std::string failure;
    ASSERT_TRUE(UserDefaultFile::parse(text.data(), text.size(), back, failure)) << failure;
    EXPECT_EQ(back, values);
}

TEST_F(UserDefaults, InstanceIsTheRegisteredPlainStoreWhileItLives)
{
    UserDefault* store = UserDefault::getInstance();
    EXPECT_EQ(OSA_GetUserDefaults(), store);
    UserDefault::destroyInstance();
    // The registration must go with the instance, or callers would be handed a pointer to a
    // destroyed store.
    EXPECT_EQ(OSA_GetUserDefaults(), nullptr);
}

} // namespace
