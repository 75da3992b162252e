/*
 * Implements a counting event on a pthread mutex and condition variable: SetEvent adds one to a
 * count and wakes a waiter, WaitEvent sleeps until the count is above zero and takes one off. If
 * either primitive cannot be created, the object stays without state and both calls return false.
 */
#include "osa/OSAEvent.h"

#include "osa/OSATime.h"

#include <pthread.h>

struct COSAEvent::State {
    int32_t count = 0; // guarded by mutex
    pthread_cond_t cond;
    pthread_mutex_t mutex;
};

COSAEvent::COSAEvent()
{
    auto state = std::make_unique<State>();
    if (pthread_cond_init(&state->cond, nullptr) != 0)
        return;
    if (pthread_mutex_init(&state->mutex, nullptr) != 0) {
        pthread_cond_destroy(&state->cond);
        return;
    }
    // Stored only once both primitives exist, so the destructor cannot destroy one that was not
    // initialised.
    m_state = std::move(state);
}

COSAEvent::~COSAEvent()
{
    if (m_state) {
        pthread_cond_destroy(&m_state->cond);
        pthread_mutex_destroy(&m_state->mutex);
    }
}

bool COSAEvent::WaitEvent(uint32_t timeoutMs)
{
    if (!m_state)
        return false;
    State& s = *m_state;
    if (timeoutMs == OSA_WAIT_FOREVER) {
        pthread_mutex_lock(&s.mutex);
        while (s.count == 0) {
            if (pthread_cond_wait(&s.cond, &s.mutex) != 0)
                break;
        }
    } else {
        timespec deadline{};
        // Computed once, before the loop, so a spurious wake-up waits again for the same deadline
        // and does not extend the time-out.
        osa_linux_calculate_timespec_timeout(timeoutMs, &deadline);
        pthread_mutex_lock(&s.mutex);
        while (s.count == 0) {
            if (pthread_cond_timedwait(&s.cond, &s.mutex, &deadline) != 0)
                break;
        }
    }
    // The count decides, not the wait's result: a signal that arrives just as the time runs out is
    // still consumed.
    const bool consumed = s.count > 0;
    if (consumed)
        --s.count;
    pthread_mutex_unlock(&s.mutex);
    return consumed;
}

bool COSAEvent::SetEvent()
{
    if (!m_state)
        return false;
    pthread_mutex_lock(&m_state->mutex);
    ++m_state->count;
    // Signalled before the unlock: a waiter that owns the event may destroy it as soon as
    // it wakes (a command's completion event), and must find SetEvent done with it.
    const bool signalled = pthread_cond_signal(&m_state->cond) == 0;
    pthread_mutex_unlock(&m_state->mutex);
    return signalled;
}
