/*
 * Checks which libavutil messages count as signs of a corrupt H.264 frame, and which decode gets
 * the blame. The table test hands the rule a level and a raw format string. The second test sends
 * real av_log calls through the installed hook and reads the bool that a watch marks while it
 * lives. It depends on the order hook, watch, message.
 */
#include "coder/H264LogHook.h"

#include <gtest/gtest.h>

#include <thread>

extern "C" {
#include <libavutil/log.h>
}

namespace {

// The format is the text before its arguments are filled in. Colour hints sit above the low eight
// bits of a level: AV_LOG_ERROR | (3 << 8) is 16 + 768 = 784, which must still count as 16 and not
// as something milder than a warning's 24.
struct RuleCase {
    const char* name;
    int level;
    const char* format;
    bool corrupt;
};

const RuleCase kRules[] = {
    {"error", AV_LOG_ERROR, "error while decoding MB %d %d\n", true},
    {"warning", AV_LOG_WARNING, "Increasing reorder buffer to %d\n", true},
    {"fatal", AV_LOG_FATAL, "x\n", true},
    {"panic", AV_LOG_PANIC, "x\n", true},
    {"info is ignored", AV_LOG_INFO, "x\n", false},
    {"verbose is ignored", AV_LOG_VERBOSE, "x\n", false},
    {"debug is ignored", AV_LOG_DEBUG, "x\n", false},
    {"thread emulation notice", AV_LOG_WARNING, "Warning: not compiled with thread support, using thread emulation\n",
     false},
    {"thread emulation notice as an error", AV_LOG_ERROR,
     "Warning: not compiled with thread support, using thread emulation\n", false},
    {"thread emulation notice without its line end", AV_LOG_WARNING,
     "Warning: not compiled with thread support, using thread emulation", true},
    {"error with colour hint bits", AV_LOG_ERROR | (3 << 8), "x\n", true},
    {"info with colour hint bits", AV_LOG_INFO | (3 << 8), "x\n", false},
};

TEST(H264LogHook, WarningsAndWorseMarkAFrameCorrupt)
{
    for (const RuleCase& c : kRules)
        EXPECT_EQ(AvLogMarksCorrupt(c.level, c.format), c.corrupt) << c.name;
}

// Through libavutil's own av_log, as the decoder reports.
TEST(H264LogHook, OnlyTheWatchingDecodeIsMarked)
{
    KXInstallAvLogHook();

    av_log(nullptr, AV_LOG_ERROR, "before any watch\n");

    bool decode = false;
    {
        CH264CorruptionWatch watch(decode);
        av_log(nullptr, AV_LOG_INFO, "informational\n");
        EXPECT_FALSE(decode) << "an info line marked the frame";
        av_log(nullptr, AV_LOG_WARNING, "Warning: not compiled with thread support, using thread emulation\n");
        EXPECT_FALSE(decode) << "the thread emulation notice marked the frame";

        // Another thread's messages belong to no decode of this one.
        std::thread other([] { av_log(nullptr, AV_LOG_ERROR, "from another thread\n"); });
        // Joined before the check, so the message has been logged by the time the flag is read.
        other.join();
        EXPECT_FALSE(decode) << "another thread's error marked the frame";

        bool inner = false;
        {
            // The inner watch takes this thread's messages until its scope ends; then the outer
            // one receives them again, as the warning further down shows.
            CH264CorruptionWatch nested(inner);
            av_log(nullptr, AV_LOG_ERROR, "inner %d\n", 1);
        }
        EXPECT_TRUE(inner);
        EXPECT_FALSE(decode) << "the inner decode's error marked the outer one";

        av_log(nullptr, AV_LOG_WARNING, "concealing %d DC\n", 3);
        EXPECT_TRUE(decode);
    }
    // The warning above set the flag, so it is cleared here and only a new mark can fail the last
    // check.
    decode = false;
    av_log(nullptr, AV_LOG_ERROR, "after the watch\n");
    EXPECT_FALSE(decode) << "the ended watch still marks its flag";
}

} // namespace
