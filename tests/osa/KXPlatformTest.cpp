/*
 * Checks the process-wide identity that KXPlatform reports: its defaults, the setters that fake
 * other values, and reading a name while another thread replaces it. A table pairs setters with
 * getters, so one loop can treat the names alike. The same table drives the clean-up, because a
 * value left behind would break the defaults expected by later tests.
 */
#include "osa/KXPlatform.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

namespace {

// Function pointers let the loops call a setter and its getter without knowing which name they
// handle.
struct NameCase {
    const char* what;
    void (*set)(const char*);
    const char* (*get)();
    const char* initial;
};

const NameCase kNames[] = {
    {"platform", KXPlatform::SetFakePlatformName, KXPlatform::GetPlatformName, "mac"},
    {"OS", KXPlatform::SetFakeOSName, KXPlatform::GetOSName, "osx"},
    {"model", KXPlatform::SetFakeModelName, KXPlatform::GetModelName, "mac"},
    {"web view", KXPlatform::SetFakeWebviewName, KXPlatform::GetWebviewName, "wkwebview"},
    {"ABI", KXPlatform::SetFakeABIName, KXPlatform::GetABIName, "x86_64"},
    {"kernel", KXPlatform::SetFakeKernelName, KXPlatform::GetKernelName, "osx"},
    {"start-up parameters", KXPlatform::SetStartupParams, KXPlatform::GetStartupParams, ""},
};

// The identity is process-wide: every case puts the values it changed back.
class Platform : public ::testing::Test {
protected:
    void TearDown() override
    {
        for (const auto& name : kNames)
            name.set(name.initial);
        KXPlatform::SetFakeHasMouseValue(true);
        KXPlatform::SetFakeHasTouchValue(false);
        // Input focus has no stored initial value to put back; removing the fake returns it to its
        // default.
        KXPlatform::ClearFakeInputFocus();
    }
};

TEST_F(Platform, DefaultsWithoutAnySetter)
{
    for (const auto& name : kNames)
        EXPECT_STREQ(name.get(), name.initial) << name.what;
    // The hardware ID is not in the table, so no test here changes it.
    EXPECT_STREQ(KXPlatform::GetHardwareID(), "unknown");
    EXPECT_TRUE(KXPlatform::HasMouse());
    EXPECT_FALSE(KXPlatform::HasTouch());
    EXPECT_TRUE(KXPlatform::HasInputFocus());
}

TEST_F(Platform, EachFakeReplacesItsOwnValueOnlyAndNullStoresEmpty)
{
    for (const auto& name : kNames) {
        name.set("fake-value");
        EXPECT_STREQ(name.get(), "fake-value") << name.what;
        for (const auto& other : kNames) {
            // Compares addresses to recognise the entry under test, which works because both loops
            // bind references and not copies.
            if (&other != &name) {
                EXPECT_STREQ(other.get(), other.initial) << name.what << " changed " << other.what;
            }
        }
        // Null stores an empty text; it does not bring the default back.
        name.set(nullptr);
        EXPECT_STREQ(name.get(), "") << name.what;
        // Needed before the next round, which expects the other names to hold their initial
        // values.
        name.set(name.initial);
    }
}

TEST_F(Platform, KernelNameCopiedTheOSNameOnceOnly)
{
    KXPlatform::SetFakeOSName("android");
    EXPECT_STREQ(KXPlatform::GetOSName(), "android");
    // A later change of the OS name does not carry over: the kernel name keeps the value it
    // already had.
    EXPECT_STREQ(KXPlatform::GetKernelName(), "osx");
}

TEST_F(Platform, FlagsAndInputFocus)
{
    KXPlatform::SetFakeHasTouchValue(true);
    KXPlatform::SetFakeHasMouseValue(false);
    EXPECT_TRUE(KXPlatform::HasTouch());
    EXPECT_FALSE(KXPlatform::HasMouse());

    KXPlatform::SetFakeInputFocus(false);
    EXPECT_FALSE(KXPlatform::HasInputFocus());
    KXPlatform::SetFakeInputFocus(true);
    EXPECT_TRUE(KXPlatform::HasInputFocus());
    // The fake is set to false before clearing, since true is also the default and would hide a
    // clear that did nothing.
    KXPlatform::SetFakeInputFocus(false);
    KXPlatform::ClearFakeInputFocus();
    EXPECT_TRUE(KXPlatform::HasInputFocus());
}

// The front end replaces names on the main thread while input and metrics threads read
// them; a text handed out earlier must stay readable.
TEST_F(Platform, TextsStayValidWhileAnotherThreadReplacesThem)
{
    // The pointer is kept across the replacement on purpose: the old text must still read "mac",
    // so replaced texts cannot be freed or overwritten.
    const char* before = KXPlatform::GetModelName();
    KXPlatform::SetFakeModelName("tv");
    EXPECT_STREQ(before, "mac");

    std::atomic<bool> stop{false};
    std::atomic<int> mismatches{0};
    std::thread reader([&] {
        while (!stop.load()) {
            const std::string seen = KXPlatform::GetModelName();
            // "tv" is allowed because it was set before the thread started. Other text would mean
            // a torn or stale read; it is counted here and checked after the join.
            if (seen != "phone" && seen != "tablet" && seen != "tv")
                mismatches.fetch_add(1);
        }
    });
    // Alternates two names of different length, ending on "phone" since the last i, 19999, is odd.
    // The many rounds give the reader a chance to overlap with a replacement.
    for (int i = 0; i < 20000; ++i)
        KXPlatform::SetFakeModelName(i % 2 ? "phone" : "tablet");
    stop.store(true);
    // The join must come before the atomics leave scope, because the reader holds references to
    // them.
    reader.join();
    EXPECT_EQ(mismatches.load(), 0);
}

} // namespace
