/*
 * Forks an Xvfb, learns its display number through a pipe and puts that number in DISPLAY. The
 * child hands the pipe's write end to Xvfb, while the parent reads the other end until a whole
 * line has arrived. The attempt runs once per process, and its result, good or bad, is kept for
 * later calls.
 */
#include "support/PrivateXServer.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <poll.h>

#include <cstdlib>
#include <string>

namespace kxtest {

namespace {

// The display number Xvfb writes to the descriptor, or "" after 30 s.
std::string ReadDisplay(int fd)
{
    std::string text;
    for (int waited = 0; waited < 300; ++waited) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        char c = 0;
        const ssize_t got = ::read(fd, &c, 1);
        // The parent has closed its own write end, so an Xvfb that exits early, or was never
        // found, shows up here as end of file instead of using up the whole wait.
        if (got <= 0)
            return std::string();
        if (c == '\n')
            return text;
        text += c;
        if (text.size() > 8)
            return std::string();
    }
    return std::string();
}

bool Start()
{
    int fds[2];
    if (::pipe(fds) != 0)
        return false;
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return false;
    }
    if (child == 0) {
        // Only async-signal-safe calls until exec: the parent may have threads.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the parent died before prctl ran, no signal will come; a changed parent pid reveals
        // that.
        if (::getppid() != parent)
            ::_exit(1);
        ::close(fds[0]);
        const int devnull = ::open("/dev/null", O_WRONLY);
        if (devnull >= 0) {
            ::dup2(devnull, 1);
            ::dup2(devnull, 2);
        }
        char fd[16];
        int n = fds[1];
        int len = 0;
        char digits[16];
        // Digits come out lowest first: 27 is stored as '7', '2', and the loop below turns it into
        // "27".
        do {
            digits[len++] = static_cast<char>('0' + n % 10);
            n /= 10;
        } while (n > 0);
        for (int i = 0; i < len; ++i)
            fd[i] = digits[len - 1 - i];
        fd[len] = '\0';
        char* const argv[] = {const_cast<char*>("Xvfb"), const_cast<char*>("-displayfd"), fd,
                              const_cast<char*>("-screen"), const_cast<char*>("0"), const_cast<char*>("1920x1080x24"),
                              const_cast<char*>("-nolisten"), const_cast<char*>("tcp"), const_cast<char*>("+extension"),
                              const_cast<char*>("GLX"), nullptr};
        ::execvp("Xvfb", argv);
        ::_exit(127);
    }
    ::close(fds[1]);
    const std::string display = ReadDisplay(fds[0]);
    ::close(fds[0]);
    // The waitpid reaps the child, so a failed start leaves no zombie.
    if (display.empty()) {
        ::kill(child, SIGTERM);
        ::waitpid(child, nullptr, 0);
        return false;
    }
    ::setenv("DISPLAY", (":" + display).c_str(), 1);
    return true;
}

} // namespace

bool UsePrivateXServer()
{
    static const bool started = Start();
    return started;
}

} // namespace kxtest
