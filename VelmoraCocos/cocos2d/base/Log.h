// The engine layer's own log entry. Its lines go to the client's logger as "Cocos: %s"
// at level NONE, so the client's destinations never write them; a test destination
// whose lowest level is NONE sees them.
#pragma once

namespace cocos2d {

void log(const char* format, ...) __attribute__((format(printf, 1, 2)));

} // namespace cocos2d
