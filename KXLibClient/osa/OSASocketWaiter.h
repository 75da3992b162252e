// Waits until one socket is ready or another thread wakes the waiter.
//
// A network thread that sleeps in a readiness wait would otherwise only notice work
// handed to it (a packet queued to send, a request to stop) when its time-out ends. The
// waiter keeps an eventfd in the same wait, so Wake ends the wait at once.
//
// poll() does the waiting, so descriptors of any value work (select's sets end at
// FD_SETSIZE); the result reports what select would have: an error or a hang-up counts
// as readable and as writable, out-of-band data as the exception.
#pragma once

#include "osa/OSASocket.h"

#include <cstdint>

class COSASocketWaiter {
public:
    // Result bits of Wait.
    static constexpr int READABLE = 1;
    static constexpr int WRITEABLE = 2;
    static constexpr int EXCEPTION = 4;
    static constexpr int FAILED = READABLE | WRITEABLE | EXCEPTION;

    COSASocketWaiter();
    ~COSASocketWaiter();
    COSASocketWaiter(const COSASocketWaiter&) = delete;
    COSASocketWaiter& operator=(const COSASocketWaiter&) = delete;

    // False when the eventfd could not be made; Wait then waits on the socket alone.
    bool CanWake() const { return m_wakeFd >= 0; }

    // The waiting thread: the asked conditions that hold, 0 on time-out or when woken
    // (woken then says which), FAILED when the wait itself fails.
    int Wait(osa_socket s, bool read, bool write, bool exception, uint32_t timeoutMs, bool* woken = nullptr);

    // Any thread. A wake that comes while nobody waits ends the next wait at once.
    void Wake();

private:
    int m_wakeFd = -1;
};
