// Per-frame debouncing of a player's input transitions.
//
// Input is polled in frames, but a key or button may change twice within one frame (a
// quick tap, a delayed release falling due, a start pulse). Each change of a named input
// comes here with the action that submits it; the bounce runs it at once, or holds it so
// that every later change of the same input lands in a later frame, one frame at a time.
#pragma once

#include "osa/CritSect.h"

#include <deque>
#include <functional>
#include <map>
#include <string>

namespace velmora {

class InputBounce {
public:
    // Submits a state: true = active (pressed).
    using Action = std::function<void(bool state)>;

    InputBounce() = default;
    InputBounce(const InputBounce&) = delete;
    InputBounce& operator=(const InputBounce&) = delete;

    // Records a change of the input named key (for example key_p0_k36). The action runs
    // now or at a later frame, while the bounce's lock is held: it must not call back into
    // this bounce.
    // input thread
    void BounceByFrame(bool state, const std::string& key, Action action);

    // Closes the current frame and releases at most one held-back frame, running its
    // actions in key order. Called once per poll for a player that is not paused.
    // input thread
    void ProcessBouncedInputsForOneFrame();

private:
    struct tBounceState {
        bool state = false;
        Action action;
    };
    using Frame = std::map<std::string, tBounceState>;

    CritSect m_lock{"InputBounceStates"};
    bool m_immediate = true;   // guarded by m_lock: changes are submitted as they arrive
    Frame m_current;           // guarded by m_lock
    std::deque<Frame> m_held;  // guarded by m_lock: oldest first
};

} // namespace velmora
