// The device DPI: read from X servers of the test's own started at known resolutions, 0
// from a display that is not there, and never 0 from the device.
#include "cocos2d/platform/Device.h"
#include "cocos2d/platform/linux/DisplayDPI.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

extern char** environ;

namespace {

// An Xvfb of the test's own; it reports its display number on a pipe (-displayfd).
class OwnXServer {
public:
    explicit OwnXServer(int dpi)
    {
        int fds[2];
        if (::pipe(fds) != 0)
            return;
        const std::string fd = std::to_string(fds[1]);
        const std::string dots = std::to_string(dpi);
        std::vector<std::string> args = {"Xvfb", "-displayfd", fd, "-screen", "0", "1920x1080x24", "-dpi", dots,
                                         "-nolisten", "tcp"};
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawnp(&m_pid, "Xvfb", &actions, nullptr, argv.data(), environ) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        std::string number;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (m_pid > 0 && std::chrono::steady_clock::now() < deadline) {
            pollfd p{fds[0], POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0)
                continue;
            char c = 0;
            if (::read(fds[0], &c, 1) != 1)
                break;
            if (c == '\n') {
                m_display = ":" + number;
                break;
            }
            number.push_back(c);
        }
        ::close(fds[0]);
    }
    ~OwnXServer()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    const std::string& display() const { return m_display; }

private:
    pid_t m_pid = -1;
    std::string m_display;
};

TEST(DeviceDPITest, FromTheScreensPixelsAndMillimetres)
{
    for (const int dpi : {96, 120, 200}) {
        OwnXServer server(dpi);
        if (server.display().empty())
            GTEST_SKIP() << "Xvfb did not start";
        // The server keeps whole millimetres, so the DPI comes back within one.
        EXPECT_NEAR(cocos2d::QueryDisplayDPI(server.display().c_str()), dpi, 1) << dpi;
    }
}

TEST(DeviceDPITest, NeverZero)
{
    EXPECT_EQ(cocos2d::QueryDisplayDPI(":32767"), 0);
    const int dpi = cocos2d::Device::getDPI();
    EXPECT_GT(dpi, 0);
    EXPECT_EQ(cocos2d::Device::getDPI(), dpi);
}

} // namespace
