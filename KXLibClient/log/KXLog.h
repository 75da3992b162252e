// The logging core: one printf-style call, KXLogLine, used by every part of the client.
//
// Each line gets a fixed-width preamble (clock, line counter, thread name, level, then
// "KXLog : ") and is handed to every installed destination. A line below the global
// minimum (the lowest level any destination accepts) is dropped before any formatting,
// so a disabled category costs one comparison.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>

enum KXLogLevel : int {
    LOG_LEVEL_NONE = 0,
    LOG_LEVEL_TRACE = 1,
    LOG_LEVEL_INFO = 2,
    LOG_LEVEL_WARNING = 3,
    LOG_LEVEL_IMPORTANT = 4,
    LOG_LEVEL_V_IMPORTANT = 5,
    LOG_LEVEL_ERROR = 6,
    LOG_LEVEL_CRITICAL = 7,
    LOG_LEVEL_MAXIMUM = 8,
    LOG_LEVEL_NOT_SET = 10, // what the parsers give when nothing matches
};

// Named levels: a whole category of lines is switched on or off here. Categories at
// NONE are never written.
namespace kxlog_levels {
inline constexpr KXLogLevel LOG_DEFAULT = LOG_LEVEL_TRACE;
inline constexpr KXLogLevel LOWEST_LOG_LEVEL = LOG_LEVEL_WARNING;
inline constexpr KXLogLevel IMMEDIATE_FLUSH_LOG_LEVEL = LOG_LEVEL_V_IMPORTANT;
inline constexpr KXLogLevel LOWEST_NETWORK_LOG_LEVEL = LOG_LEVEL_IMPORTANT;
inline constexpr KXLogLevel IMMEDIATE_FLUSH_LOG_NETWORK_LEVEL = LOG_LEVEL_V_IMPORTANT;
inline constexpr KXLogLevel LOWEST_ASSERT_LOG_LEVEL = LOG_LEVEL_CRITICAL;
inline constexpr KXLogLevel LOG_THREAD_LIFETIME = LOG_LEVEL_IMPORTANT;
inline constexpr KXLogLevel LOG_DATA_DISPLAY_SUMMARY = LOG_LEVEL_IMPORTANT;
inline constexpr KXLogLevel LOG_LONG_FRAME_INTERVALS = LOG_LEVEL_WARNING;

inline constexpr KXLogLevel LOG_CONTROL_TRACE = LOG_LEVEL_NONE;
inline constexpr KXLogLevel LOG_KEYPRESS_TRACE = LOG_LEVEL_NONE;
inline constexpr KXLogLevel LOG_METRICS = LOG_LEVEL_NONE;
inline constexpr KXLogLevel LOG_VIDEO_DECODER_LONGWINDED = LOG_LEVEL_NONE;
inline constexpr KXLogLevel LOG_VIDEO_DECODER_SUMMARY = LOG_LEVEL_NONE;
inline constexpr KXLogLevel LOG_SHOW_OUTPUT_PACKETS = LOG_LEVEL_NONE;
inline constexpr KXLogLevel LOG_RTP_HANDSHAKE_DEBUG = LOG_LEVEL_NONE;
inline constexpr KXLogLevel LOG_SOURCE_FRAME_GENERATION = LOG_LEVEL_NONE;
inline constexpr KXLogLevel LOG_RTP_PACKETS = LOG_LEVEL_NONE;
inline constexpr KXLogLevel LOG_VBLANK_LAG = LOG_LEVEL_NONE;
inline constexpr KXLogLevel LOG_VIDEO_LAG = LOG_LEVEL_NONE;
inline constexpr KXLogLevel LOG_VIDEO_LAG_LONGWINDED = LOG_LEVEL_NONE;
inline constexpr KXLogLevel LOG_INPUT_LAG = LOG_LEVEL_NONE;
inline constexpr KXLogLevel LOG_INPUT_LAG_LIVE = LOG_LEVEL_NONE;
inline constexpr KXLogLevel LOG_AUDIO_LAG = LOG_LEVEL_NONE;
inline constexpr KXLogLevel LOG_AUDIO_LAG_DETAILS = LOG_LEVEL_NONE;
inline constexpr KXLogLevel LOG_RTP_STATUS = LOG_LEVEL_NONE;
inline constexpr KXLogLevel LOG_INCOMING_INPUT = LOG_LEVEL_NONE;
inline constexpr KXLogLevel LOG_CONTROLS_SENT = LOG_LEVEL_NONE;
inline constexpr KXLogLevel LOG_CONTROLS_MAPPED = LOG_LEVEL_NONE;
inline constexpr KXLogLevel LOG_HOST_CONTROLS = LOG_LEVEL_NONE;
inline constexpr KXLogLevel LOG_CONTROLS_ANALOGUE_SENT = LOG_LEVEL_NONE;
inline constexpr KXLogLevel LOG_INTERNAL_TESTCARD = LOG_LEVEL_NONE;
inline constexpr KXLogLevel LOG_FOCUS = LOG_LEVEL_NONE;
inline constexpr KXLogLevel LOG_CONNECTION_THREAD = LOG_LEVEL_NONE;
inline constexpr KXLogLevel LOG_ENGINE_EVENTS = LOG_LEVEL_NONE;
inline constexpr KXLogLevel LOG_THREAD_BLOCKERS = LOG_LEVEL_NONE;
inline constexpr KXLogLevel LOG_DATA_DISPLAY = LOG_LEVEL_NONE;
inline constexpr KXLogLevel LOG_CONNECTION_QUALITY = LOG_LEVEL_NONE;
inline constexpr KXLogLevel LOG_CIRCULAR_BUFFER_TRACE = LOG_LEVEL_NONE;
inline constexpr KXLogLevel LOG_ENGINE_TRACE = LOG_LEVEL_NONE;
inline constexpr KXLogLevel LOG_AUDIO_PACKET_TRACE = LOG_LEVEL_NONE;
inline constexpr KXLogLevel LOG_CONTROLLER_READ = LOG_LEVEL_NONE;
inline constexpr KXLogLevel LOG_CONTROLLER_TRACE = LOG_LEVEL_NONE;
inline constexpr KXLogLevel LOG_WEBVIEW_DEBUG = LOG_LEVEL_NONE;
inline constexpr KXLogLevel LOG_COCOS = LOG_LEVEL_NONE;
} // namespace kxlog_levels
using namespace kxlog_levels;

class KXLogDestination;

void KXLogLine(KXLogLevel level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void KXLogLine(KXLogLevel level, const std::string& text);
void KXLogLineV(KXLogLevel level, const char* format, va_list args);
// As KXLogLine, with the accurate clock in the preamble.
void KXLogTiming(KXLogLevel level, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Dumps bytes as the text of a numbered array declaration.
void KXLogStruct(KXLogLevel level, const void* bytes, size_t length);
// True when a line at this level would be written: callers test it before building costly texts.
bool KXLogIsWorthLogging(KXLogLevel level);
// The video library's messages arrive here; they are not written.
void KXLogLineAvLog(void* context, int level, const char* format, va_list args);

void KXLogAddDestination(KXLogDestination* destination);
void KXLogRemoveDestination(KXLogDestination* destination);
// Recomputes the global minimum after an installed destination changed its lowest level.
void KXLogRecomputeMinimumLevel();
int KXLogGetMinimumLevel();
// Records the calling thread's display name for its log lines.
void KXLogRegisterThread(const char* name);
// The recorded display name, "UnnamedThread" when the thread has none.
std::string KXLogGetThreadName(std::thread::id thread);
// Whether the thread has an entry in the name map (lines it logged made one, blank).
bool KXLogHasThreadEntry(std::thread::id thread);
void KXLogDestinationDetails();
// Forgets thread names, empties the destination set (without deleting) and lifetime events.
void KXLogCleanup();
void KXLogLifetimeEvent(uint32_t lifetimeId, const char* name, uint32_t time);
void KXLogFlushLifetimeEvents(KXLogLevel level, uint32_t lifetimeId);

const char* GetKXLogLevel(KXLogLevel level);
KXLogLevel GetKXLogLevel(const std::string& name);
KXLogLevel ExtractKXLogLevel(const std::string& line);
// "UI" for a line the front end logged, else "NATIVE".
const char* GetMessageSourceComponent(const std::string& line);

// The preamble of a line made now on this thread: "    time :  count :   thread :  level : KXLog : ".
std::string KXLogMakePreamble(KXLogLevel level, bool accurateClock);

namespace KXLog {
void Log(const char* format, va_list args);
void Flush();
void LogDestinationDetails();
} // namespace KXLog

// The entry through which the game-engine layer's own log calls arrive ("Cocos: %s",
// at level NONE, so they are not written by the client's destinations).
void KXLogCocos(const char* format, va_list args);
