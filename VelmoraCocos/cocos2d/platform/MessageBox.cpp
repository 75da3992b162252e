/*
 * Writes one line to standard error, flushed at once, and to the log, with null strings taken as
 * empty.
 */
#include "cocos2d/platform/MessageBox.h"

#include "log/KXLog.h"

#include <cstdio>

namespace cocos2d {

void MessageBox(const char* msg, const char* title)
{
    const char* text = msg ? msg : "";
    const char* heading = title ? title : "";
    std::fprintf(stderr, "%s: %s\n", heading, text);
    std::fflush(stderr);
    KXLogLine(LOG_LEVEL_CRITICAL, "%s: %s", heading, text);
}

} // namespace cocos2d
