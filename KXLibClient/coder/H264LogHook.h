// The hook through which libavcodec's messages reach the client while the H.264 stage
// decodes. A warning or worse raised during a decode marks that decode's frame corrupt:
// libavcodec conceals damaged slices and reports them only in its log.
//
// The hook is process-wide (libavcodec has one log callback), but the mark is not: a
// decode names its own flag with CH264CorruptionWatch on the thread that decodes, and
// messages from any other thread or outside a decode mark nothing.
#pragma once

#include <cstdarg>

// The callback installed with av_log_set_callback. Messages above the warning level are
// ignored; the rest mark the watching decode corrupt (unless harmless, see
// AvLogMarksCorrupt) and go on to KXLogLineAvLog. Any thread.
void avlog_callback(void* context, int level, const char* format, va_list args);

// Installs avlog_callback once for the process; later calls do nothing. Any thread.
void KXInstallAvLogHook();

// Whether a message of this libavcodec level and format text marks a frame corrupt: a
// warning or worse, except the notice that threads are emulated, which says nothing
// about the stream.
bool AvLogMarksCorrupt(int level, const char* format);

// While it lives, messages logged on this thread set `corrupt`. Scopes nest; the inner
// one watches until it ends.
class CH264CorruptionWatch {
public:
    explicit CH264CorruptionWatch(bool& corrupt);
    ~CH264CorruptionWatch();
    CH264CorruptionWatch(const CH264CorruptionWatch&) = delete;
    CH264CorruptionWatch& operator=(const CH264CorruptionWatch&) = delete;

private:
    bool* m_previous;
};
