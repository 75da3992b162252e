// A counting auto-reset event with millisecond time-outs. Signals accumulate: n calls
// of SetEvent with nobody waiting let the next n waits return at once.
#pragma once

#include <cstdint>
#include <memory>

constexpr uint32_t OSA_WAIT_FOREVER = 0xFFFFFFFFu;

class COSAEvent {
public:
    COSAEvent();
    ~COSAEvent();
    COSAEvent(const COSAEvent&) = delete;
    COSAEvent& operator=(const COSAEvent&) = delete;

    bool IsValid() const { return m_state != nullptr; }
    // Consumes one signal; false on time-out. 0 only takes a pending signal,
    // OSA_WAIT_FOREVER waits without limit.
    bool WaitEvent(uint32_t timeoutMs);
    bool SetEvent();

private:
    struct State;
    std::unique_ptr<State> m_state;
};
