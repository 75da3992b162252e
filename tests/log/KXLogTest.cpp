/*
 * Checks the logger core: which lines are written at all, how they are laid out and how their
 * parts are read back. Most tests register a capturing destination, log through the public calls
 * and compare the captured text. Destinations and thread names are state shared by the whole
 * process, so a test takes its destination out again or calls KXLogCleanup to keep later tests
 * unaffected. The last test adds and removes destinations while eight threads are logging.
 */
#include "log/KXLog.h"

#include "CaptureDestination.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <thread>

namespace {

TEST(LogCore, NothingHappensWithoutDestinations)
{
    EXPECT_EQ(KXLogGetMinimumLevel(), LOG_LEVEL_MAXIMUM);
    // Starts as true, so a false at the end can only have been stored by the thread.
    std::atomic<bool> hadEntry{true};
    // A new thread is used because the test's own thread may have logged before. With no
    // destination, even logging must leave no entry for it.
    std::thread t([&] {
        KXLogLine(LOG_LEVEL_CRITICAL, "nobody hears this");
        // This level equals the reported minimum, so a plain comparison of levels would let the
        // line through.
        KXLogLine(LOG_LEVEL_MAXIMUM, "nor this");
        hadEntry = KXLogHasThreadEntry(std::this_thread::get_id());
    });
    t.join();
    EXPECT_FALSE(hadEntry);
    EXPECT_FALSE(KXLogIsWorthLogging(LOG_LEVEL_CRITICAL));
}

TEST(LogCore, LineFormatAndThreadName)
{
    CaptureDestination capture;
    KXLogAddDestination(&capture);
    // The name is registered on a thread of its own, which leaves the test's thread unnamed for
    // the second line.
    std::thread t([] {
        KXLogRegisterThread("EngineThread");
        KXLogLine(LOG_LEVEL_WARNING, "ping %d ms", 12);
    });
    t.join();
    KXLogLine(LOG_LEVEL_V_IMPORTANT, "unnamed");
    const auto texts = capture.Texts();
    ASSERT_EQ(texts.size(), 2u);
    // Fields right-aligned to 8, 6, 20 and 12 characters; a longer value is not cut.
    const std::regex shape(R"(^( {0,7}\d{1,10}) : ( {0,5}\d{1,10}) : (.{20,}) : ( *[A-Z_*]{1,}) : KXLog : (.*)$)");
    // Groups 2 to 5 hold the line counter, the thread name, the level and the message.
    // "EngineThread" has 12 characters and so gets 8 spaces in front.
    std::smatch m;
    ASSERT_TRUE(std::regex_match(texts[0], m, shape)) << texts[0];
    EXPECT_GE(m[1].length(), 8);
    EXPECT_GE(m[2].length(), 6);
    EXPECT_EQ(m[3].str(), "        EngineThread");
    EXPECT_EQ(m[4].str(), "     WARNING");
    EXPECT_EQ(m[5].str(), "ping 12 ms");
    // Saved now, because the next match overwrites the groups.
    const unsigned long first = std::stoul(m[2].str());
    ASSERT_TRUE(std::regex_match(texts[1], m, shape)) << texts[1];
    // A thread without a name gives a blank field of full width, not a shorter line.
    EXPECT_EQ(m[3].str(), std::string(20, ' '));
    EXPECT_EQ(m[4].str(), " V_IMPORTANT");
    // Counters are unique and follow the order preambles were made.
    EXPECT_EQ(std::stoul(m[2].str()), first + 1);
    KXLogRemoveDestination(&capture);
}

TEST(LogCore, MessageShapingTable)
{
    CaptureDestination capture;
    KXLogAddDestination(&capture);
    // Messages are passed through "%s", so the table tests the shaping of the result and not the
    // format string. Of 5000 characters, 4095 remain.
    struct Case {
        const char* why;
        std::string message;
        std::string want;
    } cases[] = {
        {"empty message", "", ""},
        {"trailing whitespace stripped", "abc\r\n\t ", "abc"},
        {"inner whitespace kept", "a \t b", "a \t b"},
        {"cut at 4095", std::string(5000, 'x'), std::string(4095, 'x')},
    };
    for (const auto& c : cases)
        KXLogLine(LOG_LEVEL_ERROR, "%s", c.message.c_str());
    const auto texts = capture.Texts();
    ASSERT_EQ(texts.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        // With no message, stripping the trailing whitespace also removes the last space of the
        // preamble. MessageOf would then not find its marker, so the end of the line is compared
        // instead.
        if (cases[i].want.empty())
            EXPECT_TRUE(texts[i].ends_with("KXLog :")) << cases[i].why << ": " << texts[i];
        else
            EXPECT_EQ(MessageOf(texts[i]), cases[i].want) << cases[i].why;
    }
    // A std::string is logged as it stands: the "%s" in it is not treated as a format.
    KXLogLine(LOG_LEVEL_ERROR, std::string("as %s text"));
    EXPECT_EQ(MessageOf(capture.Texts().back()), "as %s text");
    KXLogRemoveDestination(&capture);
}

TEST(LogCore, MinimumLevelFollowsDestinations)
{
    // The global minimum is the lowest level among the registered destinations. It goes from
    // WARNING to TRACE and back as the second one comes and goes.
    CaptureDestination warning(LOG_LEVEL_WARNING), trace(LOG_LEVEL_TRACE);
    KXLogAddDestination(&warning);
    EXPECT_EQ(KXLogGetMinimumLevel(), LOG_LEVEL_WARNING);
    KXLogAddDestination(&trace);
    EXPECT_EQ(KXLogGetMinimumLevel(), LOG_LEVEL_TRACE);
    KXLogLine(LOG_LEVEL_TRACE, "trace");
    KXLogLine(LOG_ENGINE_EVENTS, "a category at NONE is never written");
    // One line only: the category line is dropped although this destination takes the lowest level
    // used here.
    EXPECT_EQ(trace.Texts().size(), 1u);
    EXPECT_TRUE(warning.Texts().empty());
    KXLogRemoveDestination(&trace);
    EXPECT_EQ(KXLogGetMinimumLevel(), LOG_LEVEL_WARNING);
    // Changing the level of a registered destination must update the global minimum at once,
    // without registering it again.
    warning.SetLowest(LOG_LEVEL_ERROR);
    EXPECT_EQ(KXLogGetMinimumLevel(), LOG_LEVEL_ERROR);
    KXLogRemoveDestination(&warning);
    EXPECT_EQ(KXLogGetMinimumLevel(), LOG_LEVEL_MAXIMUM);
    // Null is accepted by both calls and must do no harm.
    KXLogAddDestination(nullptr);
    KXLogRemoveDestination(nullptr);
}

TEST(LogCore, StructDumpFixture)
{
    CaptureDestination capture;
    KXLogAddDestination(&capture);
    // Ten bytes make one full row of eight and a short row of two. The full row is expected in
    // upper-case hex and the short one in lower case, so 0x1f appears as 0x1F in the first dump
    // but not in the second.
    const uint8_t bytes[10] = {0x00, 0x1f, 0xab, 0xff, 0x10, 0x20, 0x30, 0x40, 0xcd, 0x0e};
    KXLogStruct(LOG_LEVEL_INFO, bytes, sizeof bytes);
    KXLogStruct(LOG_LEVEL_INFO, bytes, 3);
    std::vector<std::string> messages;
    for (const auto& t : capture.Texts())
        messages.push_back(MessageOf(t));
    const std::vector<std::string> want = {
        "const uint8_t PACKET_000[] =",
        "{",
        "\t0x00, 0x1F, 0xAB, 0xFF, 0x10, 0x20, 0x30, 0x40,",
        "\t0xcd, 0x0e,",
        "};",
        "const uint8_t PACKET_001[] =",
        "{",
        "\t0x00, 0x1f, 0xab,",
        "};",
    };
    EXPECT_EQ(messages, want);
    KXLogRemoveDestination(&capture);
}

TEST(LogCore, LevelTextsAndParsers)
{
    struct Case {
        KXLogLevel level;
        // The last entry is a value with no named level, which must still give a printable text.
        const char* name;
    } names[] = {{LOG_LEVEL_NONE, "NONE"},         {LOG_LEVEL_TRACE, "TRACE"},
                 {LOG_LEVEL_INFO, "INFO"},         {LOG_LEVEL_WARNING, "WARNING"},
                 {LOG_LEVEL_IMPORTANT, "IMPORTANT"}, {LOG_LEVEL_V_IMPORTANT, "V_IMPORTANT"},
                 {LOG_LEVEL_ERROR, "ERROR"},       {LOG_LEVEL_CRITICAL, "CRITICAL"},
                 {LOG_LEVEL_MAXIMUM, "MAXIMUM"},   {static_cast<KXLogLevel>(9), "**UNKNOWN**"}};
    for (const auto& c : names)
        EXPECT_STREQ(GetKXLogLevel(c.level), c.name);
    // The longer spelling is accepted as well, while lower case is not recognised.
    EXPECT_EQ(GetKXLogLevel(std::string("VERY_IMPORTANT")), LOG_LEVEL_V_IMPORTANT);
    EXPECT_EQ(GetKXLogLevel(std::string("error")), LOG_LEVEL_NOT_SET);
    EXPECT_EQ(GetKXLogLevel(std::string("CRITICAL")), LOG_LEVEL_CRITICAL);

    // "V_IMPORTANT" contains "IMPORTANT", so a loose search through the preamble could return the
    // wrong level.
    const std::string vimportant = KXLogMakePreamble(LOG_LEVEL_V_IMPORTANT, true) + "x";
    EXPECT_EQ(ExtractKXLogLevel(vimportant), LOG_LEVEL_V_IMPORTANT);
    EXPECT_EQ(ExtractKXLogLevel(KXLogMakePreamble(LOG_LEVEL_TRACE, true)), LOG_LEVEL_TRACE);
    EXPECT_EQ(ExtractKXLogLevel(": KXLog : ERROR"), LOG_LEVEL_NOT_SET) << "nothing precedes the marker";
    EXPECT_EQ(ExtractKXLogLevel("ERROR without marker"), LOG_LEVEL_NOT_SET);
    // The component counts only as a prefix of the message; the same word at the end leaves the
    // default.
    EXPECT_STREQ(GetMessageSourceComponent(KXLogMakePreamble(LOG_LEVEL_INFO, true) + "UI : hello"), "UI");
    EXPECT_STREQ(GetMessageSourceComponent(KXLogMakePreamble(LOG_LEVEL_INFO, true) + "hello UI"), "NATIVE");
}

TEST(LogCore, LifetimeEventsLine)
{
    CaptureDestination capture;
    KXLogAddDestination(&capture);
    KXLogLifetimeEvent(7, "start", 1000);
    KXLogLifetimeEvent(7, "decoded", 1012);
    KXLogLifetimeEvent(7, "shown", 1030);
    // Each step is shown as the time since the one before: 1012 - 1000 = 12 and 1030 - 1012 = 18,
    // 30 in total. The first event gives only its absolute time, without its name.
    KXLogFlushLifetimeEvents(LOG_LEVEL_INFO, 7);
    // The first flush removed the entry, so the second finds nothing and says so.
    KXLogFlushLifetimeEvents(LOG_LEVEL_INFO, 7);
    const auto texts = capture.Texts();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(MessageOf(texts[0]), "Lifetime :        7 : 1000 , decoded :   12 , shown :   18 : Total :   30");
    EXPECT_EQ(MessageOf(texts[1]), "Lifetime: No items for entry '7'");
    KXLogRemoveDestination(&capture);
}

TEST(LogCore, CleanupLeavesTheLoggerAsAtStart)
{
    CaptureDestination capture;
    KXLogAddDestination(&capture);
    KXLogRegisterThread("MainThread");
    EXPECT_EQ(KXLogGetThreadName(std::this_thread::get_id()), "MainThread");
    // Takes out the destination and the thread's name together, so no separate removal follows.
    // The capture is still alive, which lets the test see that the last line does not reach it.
    KXLogCleanup();
    EXPECT_EQ(KXLogGetMinimumLevel(), LOG_LEVEL_MAXIMUM);
    EXPECT_EQ(KXLogGetThreadName(std::this_thread::get_id()), "UnnamedThread");
    KXLogLine(LOG_LEVEL_CRITICAL, "gone nowhere");
    EXPECT_TRUE(capture.Texts().empty());
}

TEST(LogCore, DestinationsComeAndGoWhileEightThreadsLog)
{
    std::atomic<bool> stop{false};
    std::vector<std::thread> loggers;
    for (int i = 0; i < 8; ++i)
        loggers.emplace_back([&, i] {
            KXLogRegisterThread(("Logger" + std::to_string(i)).c_str());
            // Paced in bursts: readers that never pause would keep a writer out (the lock
            // lets any number of readers in while a writer waits).
            for (int n = 0; n < 100000 && !stop; ++n) {
                KXLogLine(LOG_LEVEL_WARNING, "line %d from %d", n, i);
                if (n % 50 == 49)
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
    size_t received = 0;
    for (int round = 0; round < 20; ++round) {
        auto capture = std::make_unique<CaptureDestination>(LOG_LEVEL_WARNING, LOG_LEVEL_ERROR, 64);
        KXLogAddDestination(capture.get());
        // Waits for real traffic, so the removal below happens while other threads are logging.
        // With a batch size of 64 the lines may still be buffered or already flushed, hence both
        // checks.
        EXPECT_TRUE(kxtest::WaitUntil([&] { return capture->Buffered() > 0 || capture->Batches() > 0; }))
            << "round " << round;
        // Removed before the flush and before the object dies at the end of the round, since the
        // logger was given a plain pointer. The flush then collects the last partial batch for the
        // count.
        KXLogRemoveDestination(capture.get());
        capture->Flush();
        received += capture->Texts().size();
    }
    // Must be set before the joins, or they would wait for each thread to run through all its
    // lines.
    stop = true;
    for (auto& t : loggers)
        t.join();
    EXPECT_GT(received, 0u);
}

} // namespace
