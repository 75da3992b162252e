/*
 * Tests LocalSettings with a real Secret Service behind it. Plain settings go to the cocos2d
 * UserDefault file and protected ones to the service, and the tests check both against a new
 * store, a second process, and a service that is missing or locked. Plain settings start afresh in
 * a test, but items in the service are shared by the whole binary, so a key such as "token" may
 * already exist when a test begins. Where a different bus or process is needed, a probe program
 * runs the commands and its printed answers are searched.
 */
#include "SecretServiceSession.h"
#include "cocos2d/UserDefault.h"
#include "osa/LocalSettings.h"
#include "osa/LocalSettingsSecretService.h"
#include "osa/OSAGuid.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <gio/gio.h>

#include <cstdlib>

using cocos2d::UserDefault;

namespace {

// The whole binary talks to one private bus with a real Secret Service on it.
class SecretServiceEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        std::string failure;
        // The session has to be running before its address can be exported. That happens ahead of
        // the tests because GLib shares one session bus connection within a process, so a later
        // change of address might not be noticed.
        ASSERT_TRUE(m_session.Start(true, failure)) << failure;
        ::setenv("DBUS_SESSION_BUS_ADDRESS", m_session.Address().c_str(), 1);
        ::unsetenv("DISPLAY");
    }
    void TearDown() override { m_session.Stop(); }
    static const std::string& Address() { return s_instance->m_session.Address(); }

    static SecretServiceEnvironment* s_instance;

private:
    kxtest::SecretServiceSession m_session;
};
// Registered during static initialisation, before the tests run. googletest owns the environment
// and deletes it, so this pointer must not be freed; the cast is needed because the call returns
// the base type.
SecretServiceEnvironment* SecretServiceEnvironment::s_instance = static_cast<SecretServiceEnvironment*>(
    ::testing::AddGlobalTestEnvironment(new SecretServiceEnvironment));

std::string Hex(const std::string& bytes)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    // The bytes are read as unsigned char, because a negative char would give a negative index
    // into kDigits. For example 0xc3 becomes 'c' and '3'.
    for (unsigned char c : bytes) {
        out.push_back(kDigits[c >> 4]);
        out.push_back(kDigits[c & 0x0F]);
    }
    return out;
}

// The probe's answers without its log lines.
std::string Answers(const std::string& output)
{
    std::string answers;
    size_t start = 0;
    while (start < output.size()) {
        size_t end = output.find('\n', start);
        // The end is moved past the newline, so each kept line still has its own; a last line
        // without one runs to the end of the output.
        end = end == std::string::npos ? output.size() : end + 1;
        const std::string line = output.substr(start, end - start);
        if (line.find(" : KXLog : ") == std::string::npos)
            answers += line;
        start = end;
    }
    return answers;
}

// How many of our items the Secret Service holds for a key, asked over the bus itself
// rather than through the library under test.
int ItemCount(const std::string& key, const char* service = LocalSettingsSecretService::kServiceName)
{
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        ADD_FAILURE() << error->message;
        g_error_free(error);
        return -1;
    }
    GVariantBuilder attributes;
    g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
    // The search matches on attributes, so these three must be the same as those the library
    // stores; with a different schema name the count would be 0.
    g_variant_builder_add(&attributes, "{ss}", "xdg:schema", "org.velmora.client.Setting");
    g_variant_builder_add(&attributes, "{ss}", "service", service);
    g_variant_builder_add(&attributes, "{ss}", "account", key.c_str());
    // The call consumes the floating parameter tuple, so only the reply needs releasing. Auto
    // start is off so that asking cannot bring up a service that was not running.
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.secrets", "/org/freedesktop/secrets",
                                                  "org.freedesktop.Secret.Service", "SearchItems",
                                                  g_variant_new("(a{ss})", &attributes), G_VARIANT_TYPE("(aoao)"),
                                                  G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, nullptr, &error);
    g_object_unref(bus);
    if (!reply) {
        ADD_FAILURE() << error->message;
        g_error_free(error);
        return -1;
    }
    // The reply lists unlocked and locked items separately. Both are added up, since a locked item
    // still exists. Each child is a new reference and is released apart from the reply.
    GVariant* unlocked = g_variant_get_child_value(reply, 0);
    GVariant* locked = g_variant_get_child_value(reply, 1);
    const int count = static_cast<int>(g_variant_n_children(unlocked) + g_variant_n_children(locked));
    g_variant_unref(unlocked);
    g_variant_unref(locked);
    g_variant_unref(reply);
    return count;
}

// Each case has its own home and configuration folder, so plain settings start empty.
class Settings : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::setenv("HOME", m_home.path().c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", m_home.file("config").c_str(), 1);
        // Created after the folders are in the environment, so that the plain file belongs to this
        // test. It has to exist before plain settings are used: without it writes return false and
        // reads give an empty string.
        UserDefault::getInstance();
        m_settings = LocalSettings::create();
        ASSERT_TRUE(m_settings->isEncryptionSupported());
    }
    void TearDown() override
    {
        // Released in the reverse order of creation, so the settings object never outlives the
        // UserDefault instance it works on.
        m_settings.reset();
        UserDefault::destroyInstance();
    }

    // As the next run of the client would find its settings.
    void Restart()
    {
        // Both objects are dropped and rebuilt, so a value read afterwards comes from the file or
        // the service and not from memory.
        m_settings.reset();
        UserDefault::destroyInstance();
        UserDefault::getInstance();
        m_settings = LocalSettings::create();
    }

    // The probe in the environment a second run of the client would have.
    std::string Probe(const std::vector<std::string>& commands, const std::string& busAddress)
    {
        // The program comes first and the commands follow as its arguments. The child gets its own
        // bus address, so it can be pointed at a different bus while this process stays on the
        // shared one.
        std::vector<std::string> arguments = {KX_SETTINGS_PROBE};
        arguments.insert(arguments.end(), commands.begin(), commands.end());
        std::string output;
        const int status = kxtest::RunProgram(arguments,
                                              {"HOME=" + m_home.path(), "XDG_CONFIG_HOME=" + m_home.file("config"),
                                               "DBUS_SESSION_BUS_ADDRESS=" + busAddress, "PATH=/usr/bin:/bin"},
                                              output);
        // A refused write must not change the exit status: the probe prints write:0 and still ends
        // with 0.
        EXPECT_EQ(status, 0) << output;
        return output;
    }

    kxtest::TempDir m_home;
    std::unique_ptr<LocalSettings> m_settings;
};

TEST_F(Settings, PlainValuesSurviveANewStoreAndEmptyDeletes)
{
    const std::string device = OSAGuid::newGuid().str();
    ASSERT_TRUE(m_settings->writeSetting(SETTING_VIEW_MODE, "WindowedFullscreen", SETTING_PLAIN));
    ASSERT_TRUE(m_settings->writeSetting(SETTING_DEVICE_UUID, device, SETTING_PLAIN));
    ASSERT_TRUE(m_settings->writeSetting("frontEndValue", "kept", SETTING_PLAIN));
    Restart();
    EXPECT_EQ(m_settings->readSetting(SETTING_VIEW_MODE, SETTING_PLAIN), "WindowedFullscreen");
    EXPECT_EQ(OSAGuid(m_settings->readSetting(SETTING_DEVICE_UUID, SETTING_PLAIN)).str(), device);
    // An absent setting and an empty one read the same, which is why writing an empty value can
    // serve as the delete.
    EXPECT_EQ(m_settings->readSetting("absent", SETTING_PLAIN), "");

    ASSERT_TRUE(m_settings->writeSetting("frontEndValue", "", SETTING_PLAIN));
    EXPECT_EQ(m_settings->readSetting("frontEndValue", SETTING_PLAIN), "");
    // Reading again after a restart shows that the deletion reached the file and that the other
    // setting was left in place.
    Restart();
    EXPECT_EQ(m_settings->readSetting("frontEndValue", SETTING_PLAIN), "");
    EXPECT_EQ(m_settings->readSetting(SETTING_VIEW_MODE, SETTING_PLAIN), "WindowedFullscreen");
}

TEST_F(Settings, UnusableNamesAreRefused)
{
    EXPECT_FALSE(m_settings->writeSetting("", "v", SETTING_PLAIN));
    // The length 3 keeps the zero inside the name. Cut at the zero, the name would be "a", so the
    // next two checks look for "a" in both stores.
    EXPECT_FALSE(m_settings->writeSetting(std::string("a\0b", 3), "v", SETTING_PROTECTED));
    EXPECT_EQ(m_settings->readSetting("a", SETTING_PLAIN), "");
    EXPECT_EQ(ItemCount("a"), 0);
}

TEST_F(Settings, WithoutUserDefaultsPlainSettingsDoNothing)
{
    // TearDown calls destroyInstance a second time, so that call has to accept that there is no
    // instance.
    UserDefault::destroyInstance();
    EXPECT_FALSE(m_settings->writeSetting("k", "v", SETTING_PLAIN));
    EXPECT_EQ(m_settings->readSetting("k", SETTING_PLAIN), "");
}

TEST_F(Settings, ProtectedValuesRoundTripEveryByte)
{
    std::string everyByte;
    for (int i = 0; i < 256; ++i)
        everyByte.push_back(static_cast<char>(i));
    // Values with zeros are built with an explicit length, as a plain C string would stop at the
    // first one. "one zero" has size 1 and must not be mistaken for the empty value that deletes.
    struct Case {
        const char* what;
        std::string value;
    } cases[] = {
        {"text", "s3cr3t-token"},
        {"embedded zeros", std::string("\0a\0\0b", 5)},
        {"ends in zero", std::string("abc\0", 4)},
        {"one zero", std::string("\0", 1)},
        {"every byte", everyByte},
        {"UTF-8", "p\xc3\xa4ss\xe2\x82\xac"},
        {"long", std::string(65536, 'k')},
    };
    // All values are written under their own keys before the restart, so a mix-up between items
    // would show as well.
    for (const auto& c : cases) {
        const std::string key = std::string("protected ") + c.what;
        ASSERT_TRUE(m_settings->writeSetting(key, c.value, SETTING_PROTECTED)) << c.what;
    }
    Restart();
    for (const auto& c : cases) {
        const std::string key = std::string("protected ") + c.what;
        const std::string back = m_settings->readSetting(key, SETTING_PROTECTED);
        EXPECT_EQ(back.size(), c.value.size()) << c.what;
        // Compared as hex so that a failure message shows zeros and other unprintable bytes.
        EXPECT_EQ(Hex(back), Hex(c.value)) << c.what;
        // Protected values never reach the plain file.
        EXPECT_EQ(m_settings->readSetting(key, SETTING_PLAIN), "") << c.what;
    }
    // The whole file is checked, which also catches a value written under some other name.
    EXPECT_EQ(kxtest::ReadFile(UserDefault::getXMLFilePath()), "");
}

TEST_F(Settings, SecondProtectedWriteUpdatesTheOneItemAndEmptyDeletesIt)
{
    ASSERT_TRUE(m_settings->writeSetting("token", "first", SETTING_PROTECTED));
    // Counting over the bus tells an update from a second item; reading the value back alone could
    // not.
    EXPECT_EQ(ItemCount("token"), 1);
    ASSERT_TRUE(m_settings->writeSetting("token", "second", SETTING_PROTECTED));
    EXPECT_EQ(ItemCount("token"), 1);
    EXPECT_EQ(m_settings->readSetting("token", SETTING_PROTECTED), "second");

    ASSERT_TRUE(m_settings->writeSetting("token", "", SETTING_PROTECTED));
    EXPECT_EQ(ItemCount("token"), 0);
    EXPECT_EQ(m_settings->readSetting("token", SETTING_PROTECTED), "");
    // Deleting what is not there is no failure.
    EXPECT_TRUE(m_settings->writeSetting("token", "", SETTING_PROTECTED));
}

TEST_F(Settings, ItemsAreKeyedByServiceAndAccount)
{
    // The same account name under another service name: the two writes must neither overwrite nor
    // find each other.
    LocalSettingsSecretService other("SomeOtherProduct");
    ASSERT_TRUE(other.isEncryptionSupported());
    ASSERT_TRUE(other.writeSettingEncrypted("token", "theirs"));
    ASSERT_TRUE(m_settings->writeSetting("token", "ours", SETTING_PROTECTED));
    EXPECT_EQ(other.readSettingEncrypted("token"), "theirs");
    EXPECT_EQ(m_settings->readSetting("token", SETTING_PROTECTED), "ours");
    EXPECT_EQ(ItemCount("token"), 1);
    EXPECT_EQ(ItemCount("token", "SomeOtherProduct"), 1);
}

TEST_F(Settings, ASecondProcessSeesBothKinds)
{
    ASSERT_TRUE(m_settings->writeSetting(SETTING_VIEW_MODE, "Maximised", SETTING_PLAIN));
    ASSERT_TRUE(m_settings->writeSetting("token", std::string("t\0k", 3), SETTING_PROTECTED));
    const std::string address = SecretServiceEnvironment::Address();
    // Values travel as hex because a program argument cannot hold a zero byte: "\0c" is passed as
    // 0063. The probe prints the values it reads in the same form.
    const std::string output = Probe({"supported", "read", "plain", SETTING_VIEW_MODE, "read", "protected", "token",
                                      "write", "plain", "fromChild", Hex("child"),
                                      "write", "protected", "childToken", Hex(std::string("\0c", 2))},
                                     address);
    EXPECT_NE(output.find("supported:1\n"), std::string::npos) << output;
    EXPECT_NE(output.find("value:" + Hex("Maximised") + "\n"), std::string::npos) << output;
    EXPECT_NE(output.find("value:" + Hex(std::string("t\0k", 3)) + "\n"), std::string::npos) << output;
    // This process loaded its plain settings before the child wrote to the file, so they have to
    // be loaded again.
    Restart();
    EXPECT_EQ(m_settings->readSetting("fromChild", SETTING_PLAIN), "child");
    EXPECT_EQ(m_settings->readSetting("childToken", SETTING_PROTECTED), std::string("\0c", 2));
    // Neither of the child's two writes may have been refused.
    EXPECT_EQ(output.find("write:0"), std::string::npos) << output;
}

TEST_F(Settings, WithoutASecretServiceProtectedValuesAreKeptPlainly)
{
    // Started with false, this session has a bus but no Secret Service on it.
    kxtest::SecretServiceSession busOnly;
    std::string failure;
    ASSERT_TRUE(busOnly.Start(false, failure)) << failure;
    struct Case {
        const char* what;
        std::string address;
    } cases[] = {
        {"no session bus", "unix:path=" + m_home.file("no-bus-here")},
        {"a bus with no Secret Service on it", busOnly.Address()},
    };
    for (const auto& c : cases) {
        const std::string key = std::string("fallback ") + c.what;
        // A child process is used because this one is already connected to the shared bus, where
        // the service is present.
        const std::string output =
            Probe({"supported", "write", "protected", key, Hex("plainly"), "read", "protected", key}, c.address);
        EXPECT_NE(output.find("supported:0\n"), std::string::npos) << c.what << "\n" << output;
        EXPECT_NE(output.find("they are kept as plain settings"), std::string::npos) << c.what << "\n" << output;
        // The write counts as a success although the value is not encrypted; the probe's
        // supported:0 and the log line are what tell the caller.
        EXPECT_NE(output.find("write:1\n"), std::string::npos) << c.what << "\n" << output;
        EXPECT_NE(output.find("value:" + Hex("plainly") + "\n"), std::string::npos) << c.what << "\n" << output;
        Restart();
        EXPECT_EQ(m_settings->readSetting(key, SETTING_PLAIN), "plainly") << c.what;
        // ItemCount asks the shared bus, so this shows that the probe did not reach the service
        // there.
        EXPECT_EQ(ItemCount(key), 0) << c.what;
    }
}

TEST_F(Settings, AProtectedWriteThatFailsIsLoggedAndReported)
{
    // A service of its own, since a locked collection stays locked: nothing can enter
    // its password here.
    kxtest::SecretServiceSession locked;
    std::string failure;
    ASSERT_TRUE(locked.Start(true, failure)) << failure;
    // The first write creates the item while the collection is still open, so the second one is an
    // update that fails because of the lock.
    const std::string output =
        Probe({"write", "protected", "token", Hex("before"), "lock", "write", "protected", "token", Hex("after"),
               "read", "protected", "token"},
              locked.Address());
    // A locked item reads as absent, and the Secret Service refuses the write.
    EXPECT_EQ(Answers(output), "write:1\nlocked:1\nwrite:0\nvalue:\n") << output;
    EXPECT_NE(output.find("ERROR : KXLog : Failure storing protected setting 'token'"), std::string::npos) << output;
    // The value itself is never logged.
    EXPECT_EQ(output.find("after"), std::string::npos) << output;
    // Nothing went to the plain store instead.
    Restart();
    // Unlike a missing service, a locked one does not lead to the plain fallback.
    EXPECT_EQ(m_settings->readSetting("token", SETTING_PLAIN), "");
}

} // namespace
