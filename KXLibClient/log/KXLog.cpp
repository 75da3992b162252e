/*
 * Filters, formats and distributes log lines, and keeps the thread names and lifetime timings that
 * go into them. A line is first compared with a cached minimum level; if it passes, logFormatted
 * builds the preamble and message and calls each installed destination under the read side of the
 * destination lock. Changing the set of destinations takes the write side and recomputes the
 * minimum. Names and lifetime events have mutexes of their own. The remaining functions translate
 * between levels and their names, and recover level and source from a finished line.
 */
#include "log/KXLog.h"

#include "log/KXLogDestination.h"
#include "osa/OSATime.h"
#include "osa/WORMCritSect.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <unordered_map>
#include <vector>

namespace {

// Which clock the preamble reads: non-zero means the accurate one.
constexpr int KXLogTimeAccuracy = 1;
// Longer messages are cut to 4095 characters plus the terminator; the preamble is not counted.
constexpr size_t kMessageBufferSize = 4096;

struct LifetimeEvent {
    uint32_t time;
    std::string name;
};

// All shared state of the logger. The destination pointers are not owned: they must stay valid
// until removed, and nothing here deletes them.
struct LoggerState {
    WORMCritSect destinationsLock{"KXLogDestinations"};
    std::set<KXLogDestination*> destinations; // guarded by destinationsLock
    // Read without a lock on every log call, so a line that races with a change may still be
    // judged by the old value. It starts at the maximum, which drops lower levels until a
    // destination is installed.
    std::atomic<int> minimumLevel{LOG_LEVEL_MAXIMUM};

    std::mutex namesLock;
    std::unordered_map<std::thread::id, std::string> threadNames; // guarded by namesLock
    uint32_t lineCounter = 0;                                     // guarded by namesLock

    std::mutex lifetimeLock;
    std::map<uint32_t, std::vector<LifetimeEvent>> lifetimeEvents; // guarded by lifetimeLock

    std::atomic<int> structDumpCounter{0};
};

// Never destroyed: threads may still log while static destructors run at exit.
LoggerState& logger()
{
    static LoggerState* state = new LoggerState();
    return *state;
}
// Forces construction during static initialisation. The function-local static still covers callers
// that run earlier from another file's initialisers.
[[maybe_unused]] LoggerState& g_loggerBuiltEarly = logger();

// Caller holds the write side of destinationsLock.
void recomputeMinimumLocked(LoggerState& state)
{
    // With no destinations the result stays at LOG_LEVEL_MAXIMUM.
    int minimum = LOG_LEVEL_MAXIMUM;
    for (KXLogDestination* d : state.destinations)
        minimum = std::min(minimum, static_cast<int>(d->LowestLevel()));
    state.minimumLevel.store(minimum, std::memory_order_relaxed);
}

void stripTrailingWhitespace(std::string& line)
{
    size_t end = line.size();
    // Lets callers end a message with or without a newline. The preamble's own trailing space goes
    // too when the message is empty.
    while (end > 0) {
        const char c = line[end - 1];
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
            break;
        --end;
    }
    line.resize(end);
}

// Formats and distributes one line; the level test has been passed.
void logFormatted(KXLogLevel level, bool accurateClock, const char* format, va_list args)
{
    LoggerState& state = logger();
    {
        // Returns before a preamble is made, so a line with nowhere to go doesn't advance the line
        // counter. The lock is released while formatting, and the set is read afresh below.
        WORMCritSectScopeRead read(state.destinationsLock);
        if (state.destinations.empty())
            return;
    }
    std::string line = KXLogMakePreamble(level, accurateClock);
    char message[kMessageBufferSize];
    message[0] = '\0';
    std::vsnprintf(message, sizeof message, format ? format : "", args);
    line += message;
    stripTrailingWhitespace(line);

    // Held through every Log call, so KXLogRemoveDestination, which needs the write side, can't
    // complete while a destination is still being used here.
    WORMCritSectScopeRead read(state.destinationsLock);
    for (KXLogDestination* d : state.destinations)
        d->Log(level, line);
}

} // namespace

std::string KXLogMakePreamble(KXLogLevel level, bool accurateClock)
{
    LoggerState& state = logger();
    // Read before namesLock is taken, so lines from different threads can have counters and times
    // in slightly different orders.
    const uint32_t now = accurateClock ? OSA_ReadAccurateMillisecondTimer() : OSA_ReadMillisecondTimer();
    uint32_t counter;
    std::string name;
    {
        std::lock_guard<std::mutex> hold(state.namesLock);
        counter = state.lineCounter++;
        // The subscript creates a blank entry for a thread that never registered. After its first
        // line KXLogGetThreadName therefore returns an empty string for it, not "UnnamedThread".
        name = state.threadNames[std::this_thread::get_id()];
    }
    char preamble[160];
    // The widths are minimums: a name longer than 20 characters widens its column.
    // ExtractKXLogLevel depends on the level standing before ": KXLog :".
    std::snprintf(preamble, sizeof preamble, "%8u : %6u : %20s : %12s : KXLog : ", now, counter, name.c_str(),
                  GetKXLogLevel(level));
    return preamble;
}

// The caller keeps ownership of args and must call va_end; the list is used up here and can't be
// read again without a va_copy made beforehand.
void KXLogLineV(KXLogLevel level, const char* format, va_list args)
{
    if (static_cast<int>(level) < logger().minimumLevel.load(std::memory_order_relaxed))
        return;
    logFormatted(level, KXLogTimeAccuracy != 0, format, args);
}

void KXLogLine(KXLogLevel level, const char* format, ...)
{
    if (static_cast<int>(level) < logger().minimumLevel.load(std::memory_order_relaxed))
        return;
    va_list args;
    va_start(args, format);
    logFormatted(level, KXLogTimeAccuracy != 0, format, args);
    va_end(args);
}

void KXLogLine(KXLogLevel level, const std::string& text)
{
    // Passed as an argument, not as the format, so percent signs in the text are printed as they
    // are.
    KXLogLine(level, "%s", text.c_str());
}

void KXLogTiming(KXLogLevel level, const char* format, ...)
{
    if (static_cast<int>(level) < logger().minimumLevel.load(std::memory_order_relaxed))
        return;
    va_list args;
    va_start(args, format);
    // Asks for the accurate clock directly, whatever KXLogTimeAccuracy is set to.
    logFormatted(level, true, format, args);
    va_end(args);
}

bool KXLogIsWorthLogging(KXLogLevel level)
{
    return static_cast<int>(level) >= logger().minimumLevel.load(std::memory_order_relaxed);
}

void KXLogLineAvLog(void*, int, const char*, va_list) {}

void KXLogStruct(KXLogLevel level, const void* bytes, size_t length)
{
    if (!KXLogIsWorthLogging(level))
        return;
    const auto* p = static_cast<const uint8_t*>(bytes);
    // A null pointer is dumped as an empty array.
    if (!p)
        length = 0;
    // Numbers the dump. Each row is a separate log line, so rows from other threads may fall
    // between them.
    const int number = logger().structDumpCounter.fetch_add(1);
    KXLogLine(level, "const uint8_t PACKET_%03d[] = ", number);
    KXLogLine(level, "{");
    size_t i = 0;
    // Full rows of eight first, then one shorter row: 19 bytes give rows of 8, 8 and 3.
    for (; i + 8 <= length; i += 8)
        KXLogLine(level, "\t0x%02X, 0x%02X, 0x%02X, 0x%02X, 0x%02X, 0x%02X, 0x%02X, 0x%02X,", p[i], p[i + 1],
                  p[i + 2], p[i + 3], p[i + 4], p[i + 5], p[i + 6], p[i + 7]);
    if (i < length) {
        std::string rest = "\t";
        char byte[8];
        for (; i < length; ++i) {
            std::snprintf(byte, sizeof byte, "0x%02x, ", p[i]);
            rest += byte;
        }
        KXLogLine(level, "%s", rest.c_str());
    }
    KXLogLine(level, "};\n");
}

void KXLogAddDestination(KXLogDestination* destination)
{
    if (!destination)
        return;
    LoggerState& state = logger();
    WORMCritSectScopeWrite write(state.destinationsLock);
    // Adding the same destination twice has no effect, because the set holds each pointer once.
    state.destinations.insert(destination);
    recomputeMinimumLocked(state);
}

void KXLogRemoveDestination(KXLogDestination* destination)
{
    if (!destination)
        return;
    LoggerState& state = logger();
    WORMCritSectScopeWrite write(state.destinationsLock);
    state.destinations.erase(destination);
    // The minimum can rise here, if the removed destination was the one accepting the lowest
    // level.
    recomputeMinimumLocked(state);
}

void KXLogRecomputeMinimumLevel()
{
    LoggerState& state = logger();
    // The minimum is cached, so a destination's changed level has no effect on filtering until
    // this runs.
    WORMCritSectScopeWrite write(state.destinationsLock);
    recomputeMinimumLocked(state);
}

int KXLogGetMinimumLevel()
{
    return logger().minimumLevel.load(std::memory_order_relaxed);
}

void KXLogRegisterThread(const char* name)
{
    LoggerState& state = logger();
    std::lock_guard<std::mutex> hold(state.namesLock);
    // Registering again replaces the name, and a null name is stored as blank.
    state.threadNames[std::this_thread::get_id()] = name ? name : "";
}

std::string KXLogGetThreadName(std::thread::id thread)
{
    LoggerState& state = logger();
    std::lock_guard<std::mutex> hold(state.namesLock);
    // Uses find rather than the subscript so that asking about a thread doesn't create an entry.
    auto it = state.threadNames.find(thread);
    return it == state.threadNames.end() ? "UnnamedThread" : it->second;
}

bool KXLogHasThreadEntry(std::thread::id thread)
{
    LoggerState& state = logger();
    std::lock_guard<std::mutex> hold(state.namesLock);
    return state.threadNames.count(thread) != 0;
}

void KXLogDestinationDetails()
{
    LoggerState& state = logger();
    WORMCritSectScopeRead read(state.destinationsLock);
    for (KXLogDestination* d : state.destinations)
        d->LogDestinationInfo();
}

// Takes the three locks one after another, never nested. The line and dump counters carry on from
// where they were.
void KXLogCleanup()
{
    LoggerState& state = logger();
    {
        std::lock_guard<std::mutex> hold(state.namesLock);
        state.threadNames.clear();
    }
    {
        WORMCritSectScopeWrite write(state.destinationsLock);
        state.destinations.clear();
        recomputeMinimumLocked(state);
    }
    std::lock_guard<std::mutex> hold(state.lifetimeLock);
    state.lifetimeEvents.clear();
}

void KXLogLifetimeEvent(uint32_t lifetimeId, const char* name, uint32_t time)
{
    LoggerState& state = logger();
    std::lock_guard<std::mutex> hold(state.lifetimeLock);
    // Events keep the order of the calls, not of their times, and accumulate until they are
    // flushed or cleaned up.
    state.lifetimeEvents[lifetimeId].push_back({time, name ? name : ""});
}

void KXLogFlushLifetimeEvents(KXLogLevel level, uint32_t lifetimeId)
{
    // Returning here leaves the events stored, so a later flush at an enabled level can still
    // print them.
    if (!KXLogIsWorthLogging(level))
        return;
    LoggerState& state = logger();
    std::vector<LifetimeEvent> events;
    {
        std::lock_guard<std::mutex> hold(state.lifetimeLock);
        auto it = state.lifetimeEvents.find(lifetimeId);
        if (it != state.lifetimeEvents.end())
            events.swap(it->second);
    }
    if (events.empty()) {
        KXLogLine(level, "Lifetime: No items for entry '%d'", static_cast<int>(lifetimeId));
        return;
    }
    char part[160];
    std::snprintf(part, sizeof part, "Lifetime : %8u : %u", lifetimeId, events.front().time);
    std::string text = part;
    // Each later event shows the time since the one before it; the first supplies only the start.
    // Times 100, 130 and 190 print 100, then 30 and 60, with a total of 90. Unsigned subtraction
    // keeps short gaps right when the clock wraps, and the cast shows a backward step as negative.
    for (size_t i = 1; i < events.size(); ++i) {
        std::snprintf(part, sizeof part, " : %4d", static_cast<int>(events[i].time - events[i - 1].time));
        text += " , " + events[i].name + part;
    }
    std::snprintf(part, sizeof part, " : Total : %4d", static_cast<int>(events.back().time - events.front().time));
    text += part;
    KXLogLine(level, "%s", text.c_str());
}

const char* GetKXLogLevel(KXLogLevel level)
{
    static const char* const kNames[] = {"NONE",        "TRACE", "INFO",     "WARNING", "IMPORTANT",
                                         "V_IMPORTANT", "ERROR", "CRITICAL", "MAXIMUM"};
    const int value = static_cast<int>(level);
    // Guards the table lookup; LOG_LEVEL_NOT_SET, being 10, also ends up here.
    if (value < 0 || value > 8)
        return "**UNKNOWN**";
    return kNames[value];
}

KXLogLevel GetKXLogLevel(const std::string& name)
{
    static const struct {
        const char* name;
        KXLogLevel level;
    } kLevels[] = {
        {"NONE", LOG_LEVEL_NONE},           {"TRACE", LOG_LEVEL_TRACE},
        {"INFO", LOG_LEVEL_INFO},           {"WARNING", LOG_LEVEL_WARNING},
        {"IMPORTANT", LOG_LEVEL_IMPORTANT}, {"VERY_IMPORTANT", LOG_LEVEL_V_IMPORTANT},
        {"V_IMPORTANT", LOG_LEVEL_V_IMPORTANT}, {"ERROR", LOG_LEVEL_ERROR},
        {"CRITICAL", LOG_LEVEL_CRITICAL},   {"MAXIMUM", LOG_LEVEL_MAXIMUM},
    };
    // The match is exact and case-sensitive. V_IMPORTANT is accepted beside VERY_IMPORTANT because
    // the other overload prints the short form.
    for (const auto& entry : kLevels)
        if (name == entry.name)
            return entry.level;
    return LOG_LEVEL_NOT_SET;
}

KXLogLevel ExtractKXLogLevel(const std::string& line)
{
    const size_t at = line.find(": KXLog :");
    if (at == std::string::npos || at == 0)
        return LOG_LEVEL_NOT_SET;
    // Searching only the part before the marker keeps words in the message out of it: "WARNING :
    // KXLog : ERROR seen" gives WARNING. NONE and MAXIMUM are not in the table, so such lines give
    // LOG_LEVEL_NOT_SET.
    const std::string before = line.substr(0, at);
    // V_IMPORTANT before IMPORTANT: the shorter name is inside the longer one.
    static const struct {
        const char* name;
        KXLogLevel level;
    } kOrder[] = {
        {"CRITICAL", LOG_LEVEL_CRITICAL},       {"ERROR", LOG_LEVEL_ERROR},     {"V_IMPORTANT", LOG_LEVEL_V_IMPORTANT},
        {"IMPORTANT", LOG_LEVEL_IMPORTANT},     {"WARNING", LOG_LEVEL_WARNING}, {"INFO", LOG_LEVEL_INFO},
        {"TRACE", LOG_LEVEL_TRACE},
    };
    for (const auto& entry : kOrder)
        if (before.find(entry.name) != std::string::npos)
            return entry.level;
    return LOG_LEVEL_NOT_SET;
}

const char* GetMessageSourceComponent(const std::string& line)
{
    // Matches only when "UI :" comes directly after the preamble, not when it appears later in the
    // message.
    return line.find(": KXLog : UI :") != std::string::npos ? "UI" : "NATIVE";
}

namespace KXLog {

void Log(const char* format, va_list args)
{
    KXLogLineV(LOG_DEFAULT, format, args);
}

void Flush()
{
    LoggerState& state = logger();
    // The read side is enough, since flushing doesn't change the set; other threads may be logging
    // to the same destinations meanwhile.
    WORMCritSectScopeRead read(state.destinationsLock);
    for (KXLogDestination* d : state.destinations)
        d->Flush();
}

void LogDestinationDetails()
{
    KXLogDestinationDetails();
}

} // namespace KXLog

void KXLogCocos(const char* format, va_list args)
{
    // Tested before the 16 KB buffer is allocated and filled, so a disabled category costs
    // neither.
    if (!KXLogIsWorthLogging(LOG_COCOS))
        return;
    static constexpr size_t kCocosBuffer = 16385;
    std::vector<char> buffer(kCocosBuffer, '\0');
    std::vsnprintf(buffer.data(), kCocosBuffer - 1, format ? format : "", args);
    KXLogLine(LOG_COCOS, "Cocos: %s", buffer.data());
}
