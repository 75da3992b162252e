// The client's additions to the window library.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// The launch URL: the desktop file's "%u" (x-scheme-handler/velmora) puts the URL the
// client is opened with on its command line; an http(s) URL stands for a web link
// routed to the client. main passes its arguments here before the window exists; the
// last argument that is such a URL wins. Arguments that are not, or that are over
// 8 KiB or hold control characters, are ignored with a log line. Main thread.
void vlglfwSetLaunchArguments(int argc, const char* const* argv);
// The launch URL as UTF-8, or null when none arrived. Good until the next call of
// vlglfwSetLaunchArguments.
const char* vlglfwGetStartupURL(void);
// Forgets the launch URL (tests).
void vlglfwClearStartupURL(void);

#ifdef __cplusplus
}
#endif
