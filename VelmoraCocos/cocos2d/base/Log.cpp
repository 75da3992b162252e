/*
 * Packs printf-style arguments into a va_list and forwards them to KXLogCocos.
 */
#include "cocos2d/base/Log.h"

#include "log/KXLog.h"

#include <cstdarg>

namespace cocos2d {

void log(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    KXLogCocos(format, args);
    va_end(args);
}

} // namespace cocos2d
