#include "coder/H264LogHook.h"

#include "log/KXLog.h"

#include <cstring>
#include <mutex>

extern "C" {
#include <libavutil/log.h>
}

namespace {

// The flag of the decode running on this thread, null outside a decode.
thread_local bool* t_watchedFlag = nullptr;

constexpr const char* kThreadEmulationNotice = "Warning: not compiled with thread support, using thread emulation\n";

} // namespace

bool AvLogMarksCorrupt(int level, const char* format)
{
    // The upper bits of a non-negative level carry libavutil's colour hints.
    if (level >= 0)
        level &= 0xff;
    if (level > AV_LOG_WARNING)
        return false;
    return !format || std::strcmp(format, kThreadEmulationNotice) != 0;
}

void avlog_callback(void* context, int level, const char* format, va_list args)
{
    const int plainLevel = level >= 0 ? (level & 0xff) : level;
    if (plainLevel > AV_LOG_WARNING)
        return;
    if (t_watchedFlag && AvLogMarksCorrupt(level, format))
        *t_watchedFlag = true;
    KXLogLineAvLog(context, level, format, args);
}

void KXInstallAvLogHook()
{
    static std::once_flag installed;
    std::call_once(installed, [] { av_log_set_callback(avlog_callback); });
}

CH264CorruptionWatch::CH264CorruptionWatch(bool& corrupt) : m_previous(t_watchedFlag)
{
    t_watchedFlag = &corrupt;
}

CH264CorruptionWatch::~CH264CorruptionWatch()
{
    t_watchedFlag = m_previous;
}
