#include "osa/OSASocketWaiter.h"

#include "osa/OSATime.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>

COSASocketWaiter::COSASocketWaiter() : m_wakeFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

COSASocketWaiter::~COSASocketWaiter()
{
    if (m_wakeFd >= 0)
        ::close(m_wakeFd);
}

int COSASocketWaiter::Wait(osa_socket s, bool read, bool write, bool exception, uint32_t timeoutMs, bool* woken)
{
    if (woken)
        *woken = false;
    pollfd fds[2];
    fds[0].fd = s;
    fds[0].events = static_cast<short>((read ? POLLIN : 0) | (write ? POLLOUT : 0) | (exception ? POLLPRI : 0));
    fds[0].revents = 0;
    fds[1].fd = m_wakeFd;
    fds[1].events = POLLIN;
    fds[1].revents = 0;
    const nfds_t count = m_wakeFd >= 0 ? 2 : 1;

    const uint32_t start = OSA_ReadAccurateMillisecondTimer();
    int ready;
    for (;;) {
        const uint32_t spent = OSA_ReadAccurateMillisecondTimer() - start;
        const int left = spent >= timeoutMs ? 0 : static_cast<int>(timeoutMs - spent);
        ready = ::poll(fds, count, left);
        if (ready >= 0 || errno != EINTR)
            break;
    }
    if (ready < 0 || (fds[0].revents & POLLNVAL))
        return FAILED;

    if (count == 2 && (fds[1].revents & POLLIN)) {
        uint64_t signals; // one read empties the counter, however many wakes it holds
        [[maybe_unused]] const ssize_t taken = ::read(m_wakeFd, &signals, sizeof signals);
        if (woken)
            *woken = true;
    }

    const short got = fds[0].revents;
    // As select reports them; a hang-up also counts as writable so that a caller waiting
    // only to write learns of it from the send that fails, instead of polling again at once.
    const bool broken = (got & (POLLERR | POLLHUP)) != 0;
    int result = 0;
    if (read && ((got & POLLIN) || broken))
        result |= READABLE;
    if (write && ((got & POLLOUT) || broken))
        result |= WRITEABLE;
    if (exception && (got & POLLPRI))
        result |= EXCEPTION;
    return result;
}

void COSASocketWaiter::Wake()
{
    if (m_wakeFd < 0)
        return;
    const uint64_t one = 1;
    // Only fails when the counter is full, and a full counter wakes the waiter anyway.
    [[maybe_unused]] const ssize_t written = ::write(m_wakeFd, &one, sizeof one);
}
