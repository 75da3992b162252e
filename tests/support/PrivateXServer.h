// An Xvfb of the test process's own, for suites whose clients put the shared test
// display at risk: Debian 12's X server (21.1.7) can lose track of a connection when a
// client dies while the server still has output for it, and the next client to get the
// same descriptor number then hangs in XOpenDisplay. A process with several connections
// (GLFW, GDK, WebKit's web process) that exits with windows of one in another sets this
// off; on a server of its own the damage ends with the process.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace kxtest {

// Once per process: starts "Xvfb -displayfd" like the test set-up's (1920x1080x24, GLX,
// no TCP), points DISPLAY at it, and has it end with the process. True when a server of
// our own runs; false (DISPLAY left alone) when Xvfb is missing or did not start.
bool UsePrivateXServer();

inline bool HaveDisplay()
{
    const char* display = std::getenv("DISPLAY");
    return display && *display;
}

} // namespace kxtest

// For a case's SetUp: skips the case when there is no display to start from (no X server
// in this environment), and otherwise moves the process onto an X server of its own.
#define KXTEST_USE_PRIVATE_X_SERVER()                                                                  \
    do {                                                                                               \
        if (!kxtest::HaveDisplay())                                                                    \
            GTEST_SKIP() << "DISPLAY is not set: these cases need an X server (scripts/test starts Xvfb)"; \
        ASSERT_TRUE(kxtest::UsePrivateXServer()) << "Xvfb did not start";                              \
    } while (0)
