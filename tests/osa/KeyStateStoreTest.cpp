/*
 * Tests the key state store, which one process shares, and the mapping of letter keys to their
 * QWERTY places. Key reports enter through notifyKeyPressed and notifyKeyReleased and come out two
 * ways, as a snapshot from pollEventKeystates and as calls to the installed callback. The fixture
 * brings the store up before a test and takes it down afterwards, so a test that resets the store
 * itself must initialise it again before it ends. One test swaps callbacks while a second thread
 * reports keys. The key mapping test uses no fixture and works through a replaceable scan code
 * source.
 */
#include "osa/OSAKeyboard.h"

#include "log/CaptureDestination.h"
#include "log/KXLog.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Counter {
    std::atomic<int> calls{0};
};

void CountCall(void* user)
{
    static_cast<Counter*>(user)->calls.fetch_add(1);
}

class KeyStateStore : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The capture is added before the init and removed after the reset, so critical lines from
        // either call can be counted, and it is detached before m_log is destroyed.
        KXLogAddDestination(&m_log);
        OSAKeyboardInit();
        setKeyChangeCallback(CountCall, &m_counter);
    }
    void TearDown() override
    {
        OSAKeyboardReset();
        KXLogRemoveDestination(&m_log);
    }
    KXKeyStates Poll()
    {
        // A fresh set is passed in because pollEventKeystates leaves its argument untouched when
        // there is no store.
        KXKeyStates states;
        pollEventKeystates(states);
        return states;
    }
    // Counts exact matches of the message at critical level. Each comparison adds 0 or 1, so a
    // test can also tell that a line was logged once and not twice.
    int CriticalLines(const std::string& text)
    {
        int n = 0;
        for (const LogLine& l : m_log.Lines())
            n += l.level == LOG_LEVEL_CRITICAL && MessageOf(l.text) == text;
        return n;
    }

    CaptureDestination m_log;
    Counter m_counter;
};

TEST_F(KeyStateStore, PressAndReleaseReachThePollAndTheCallback)
{
    notifyKeyPressed(KX_KEY_A);
    EXPECT_TRUE(Poll().test(KX_KEY_A));
    // A word holds 64 keys, so key code 36 is bit 36 of word 0.
    EXPECT_EQ(Poll().word(0), uint64_t(1) << 36);
    notifyKeyReleased(KX_KEY_A);
    EXPECT_TRUE(Poll().none());
    // One press and one release make two calls; polling in between adds none.
    EXPECT_EQ(m_counter.calls, 2);
}

TEST_F(KeyStateStore, RepeatedPressCallsBackEachTime)
{
    notifyKeyPressed(KX_KEY_END);
    notifyKeyPressed(KX_KEY_END);
    // The second press changes no state but is still passed on, so a callback must expect repeats.
    // The set holds the key just once, which the comparison with a single-key set shows.
    EXPECT_EQ(m_counter.calls, 2);
    KXKeyStates expected;
    expected.set(KX_KEY_END);
    EXPECT_EQ(Poll(), expected);
}

TEST_F(KeyStateStore, CodesOutsideTheSetAreIgnored)
{
    // 128 is the first code past the end of the set, and -1 checks that a negative code does not
    // become an index. Neither press nor release may reach the callback.
    for (int code : {128, -1, 1000}) {
        notifyKeyPressed(static_cast<eKXKeyCode>(code));
        notifyKeyReleased(static_cast<eKXKeyCode>(code));
    }
    EXPECT_EQ(m_counter.calls, 0);
    EXPECT_TRUE(Poll().none());
    notifyKeyPressed(static_cast<eKXKeyCode>(127));
    // 127 is the last valid code: 127 - 64 = 63, the top bit of word 1.
    EXPECT_EQ(Poll().word(1), uint64_t(1) << 63);
}

TEST_F(KeyStateStore, SecondInitIsRefusedAndKeepsTheStates)
{
    notifyKeyPressed(KX_KEY_Q);
    OSAKeyboardInit();
    EXPECT_EQ(CriticalLines("Attempt to initialise OSAKeyboard when it's already up and running"), 1);
    EXPECT_TRUE(Poll().test(KX_KEY_Q));
    notifyKeyReleased(KX_KEY_Q);
    EXPECT_EQ(m_counter.calls, 2) << "the callback survives the refused init";
}

TEST_F(KeyStateStore, ClearReleasesEverythingOnce)
{
    ClearEventKeystates();
    EXPECT_EQ(m_counter.calls, 0) << "nothing down, nothing to tell";
    notifyKeyPressed(KX_KEY_LSHIFT);
    notifyKeyPressed(KX_KEY_PRTSCR);
    ClearEventKeystates();
    // Two presses make two calls, and the clear adds a single one for both keys together; one call
    // per released key would give 4.
    EXPECT_EQ(m_counter.calls, 3);
    EXPECT_TRUE(Poll().none());
}

TEST_F(KeyStateStore, WithoutAStoreNothingHappens)
{
    OSAKeyboardReset();
    KXKeyStates mine;
    // Z is set by the caller, not by a key report, so it shows whether a poll without a store
    // overwrites or clears the set it is given.
    mine.set(KX_KEY_Z);
    notifyKeyPressed(KX_KEY_A);
    ClearEventKeystates();
    pollEventKeystates(mine);
    EXPECT_TRUE(mine.test(KX_KEY_Z));
    EXPECT_FALSE(mine.test(KX_KEY_A));
    EXPECT_EQ(m_counter.calls, 0);
    OSAKeyboardReset();
    // The reset at the top of the test was a valid one and logs nothing, so the single line comes
    // from the second reset.
    EXPECT_EQ(CriticalLines("Attempt to release OSAKeyboard when it's not set up"), 1);
    OSAKeyboardInit(); // for TearDown
    EXPECT_TRUE(Poll().none()) << "a new store starts with every key up";
}

// Two functions, each with its own user records, swapped in while another thread reports
// keys: a call always pairs a function with its own record, and a record that has been
// replaced is never called again.
struct Installed {
    // The number of the OwnedCallback instance this record belongs to; a call that arrives in the
    // other instance is a mixed pair.
    int owner = 0;
    std::atomic<bool> replaced{false};
};
std::atomic<int> g_mispaired{0};
std::atomic<int> g_afterRemoval{0};
std::atomic<int> g_calls{0};

template <int Owner>
void OwnedCallback(void* user)
{
    Installed* installed = static_cast<Installed*>(user);
    g_calls.fetch_add(1, std::memory_order_relaxed);
    if (installed->owner != Owner)
        g_mispaired.fetch_add(1);
    if (installed->replaced.load())
        g_afterRemoval.fetch_add(1);
}

TEST_F(KeyStateStore, SwappedCallbackIsNeverCalledAfterRemoval)
{
    constexpr int kSwaps = 2000;
    // Sized once and never grown: the callback holds pointers into it, and the atomic member makes
    // a record impossible to move.
    std::vector<Installed> records(kSwaps);
    std::atomic<bool> done{false};
    std::thread reporter([&] {
        // The deadline and the iteration limit end the reporter even if done is never set.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (long i = 0; !done && i < 50'000'000 && std::chrono::steady_clock::now() < deadline; ++i) {
            if (i & 1)
                notifyKeyPressed(KX_KEY_A);
            else
                notifyKeyReleased(KX_KEY_A);
        }
    });
    records[0].owner = 0;
    setKeyChangeCallback(OwnedCallback<0>, &records[0]);
    // Swapping starts only after a call has been seen, so the swaps really overlap with key
    // reports.
    if (!kxtest::WaitUntil([] { return g_calls.load() > 0; })) {
        done = true;
        // The thread must be joined before FAIL returns, since destroying a joinable std::thread
        // ends the program.
        reporter.join();
        FAIL() << "the reporter never started";
    }
    Installed* previous = &records[0];
    for (int i = 1; i < kSwaps; ++i) {
        Installed& next = records[i];
        // The owner is written before the record is installed, so no call sees it half set up. Odd
        // and even swaps change function and record together, which makes any torn pair visible.
        next.owner = i % 2;
        if (next.owner == 0)
            setKeyChangeCallback(OwnedCallback<0>, &next);
        else
            setKeyChangeCallback(OwnedCallback<1>, &next);
        // Marked only after the setter has returned. A call that still runs with the old record
        // then counts as a failure, so the setter must not return while such a call is in
        // progress.
        if (previous)
            previous->replaced = true;
        previous = &next;
        // Let the reporter in between swaps now and then.
        if (i % 64 == 0)
            std::this_thread::yield();
    }
    setKeyChangeCallback(nullptr, nullptr);
    previous->replaced = true;
    // Taken once no callback is installed; the reporter's later key reports must leave it
    // unchanged.
    const int callsAtRemoval = g_calls.load();
    // The reporter keeps reporting for a while after the removal.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
    while (std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
    done = true;
    reporter.join();
    EXPECT_EQ(g_mispaired, 0);
    EXPECT_EQ(g_afterRemoval, 0);
    EXPECT_EQ(g_calls.load(), callsAtRemoval);
}

// A layout whose letters sit elsewhere: the AZERTY places in X11 key codes.
std::vector<int> g_asked;
// Records each question, then gives the place of the letter. A gets 24, which is where
// QwertyScancode has Q, so A must map to Q.
int AzertyScancode(int windowKey)
{
    g_asked.push_back(windowKey);
    switch (windowKey) {
    case 'A':
        return 24;
    case 'Q':
        return 38;
    case 'W':
        return 52;
    case 'Z':
        return 25;
    case 'Y':
        return 29;
    default:
        return 0;
    }
}

int QwertyScancode(int windowKey)
{
    switch (windowKey) {
    case 'A':
        return 38;
    case 'Q':
        return 24;
    case 'W':
        return 25;
    case 'Z':
        return 52;
    case 'Y':
        return 29;
    default:
        return -1;
    }
}

int UnknownScancode(int)
{
    return -1;
}

TEST(MapKeyToQWERTY, LettersFollowTheirPhysicalPlace)
{
    struct Case {
        velmora::KeyScancodeSource source;
        const char* layout;
        eKXKeyCode key;
        eKXKeyCode expected;
    };
    // Besides the two layouts, the table covers a source that answers -1 and no source at all; in
    // both cases the key comes back unchanged.
    const Case cases[] = {
        {AzertyScancode, "azerty", KX_KEY_A, KX_KEY_Q},   {AzertyScancode, "azerty", KX_KEY_Q, KX_KEY_A},
        {AzertyScancode, "azerty", KX_KEY_W, KX_KEY_Z},   {AzertyScancode, "azerty", KX_KEY_Z, KX_KEY_W},
        {AzertyScancode, "azerty", KX_KEY_Y, KX_KEY_Y},   {AzertyScancode, "azerty", KX_KEY_B, KX_KEY_B},
        {QwertyScancode, "qwerty", KX_KEY_A, KX_KEY_A},   {QwertyScancode, "qwerty", KX_KEY_Z, KX_KEY_Z},
        {QwertyScancode, "qwerty", KX_KEY_W, KX_KEY_W},   {UnknownScancode, "no scan code", KX_KEY_A, KX_KEY_A},
        {nullptr, "no source", KX_KEY_A, KX_KEY_A},       {nullptr, "no source", KX_KEY_Z, KX_KEY_Z},
    };
    for (const Case& c : cases) {
        velmora::SetKeyScancodeSource(c.source);
        EXPECT_EQ(velmora::MapKeyToQWERTY(c.key), c.expected) << c.layout << " key " << c.key;
    }
    // The table above has already filled the record through the same source.
    g_asked.clear();
    velmora::SetKeyScancodeSource(AzertyScancode);
    EXPECT_EQ(velmora::MapKeyToQWERTY(KX_KEY_B), KX_KEY_B);
    EXPECT_EQ(velmora::MapKeyToQWERTY(KX_KEY_ENTER), KX_KEY_ENTER);
    EXPECT_TRUE(g_asked.empty()) << "only the five letters ask the window library";
    EXPECT_EQ(velmora::MapKeyToQWERTY(KX_KEY_A), KX_KEY_Q);
    EXPECT_EQ(g_asked, std::vector<int>{'A'});
    // The source is global, so it is removed to keep it from reaching other tests.
    velmora::SetKeyScancodeSource(nullptr);
}

} // namespace
