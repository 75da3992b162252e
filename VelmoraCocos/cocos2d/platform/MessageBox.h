// A message for the user that the client cannot go on without: on this desktop it goes
// to standard error and to the log at CRITICAL (there is no dialog toolkit under the
// window). Any thread.
#pragma once

#include <string>

namespace cocos2d {

void MessageBox(const char* msg, const char* title);
inline void MessageBox(const std::string& msg, const std::string& title) { MessageBox(msg.c_str(), title.c_str()); }

} // namespace cocos2d
