/*
 * Spreads repeated changes of one input over successive frames, so a quick press and release are
 * not merged. BounceByFrame gathers transitions by key in m_current and starts a new set when a
 * key changes again; each call of ProcessBouncedInputsForOneFrame releases at most one set, oldest
 * first. While m_immediate is set, actions run on arrival instead. m_lock guards the shared state
 * and stays held while actions run.
 */
#include "connection/InputBounce.h"

#include "log/KXLog.h"

#include <utility>

namespace velmora {

static const char* StateName(bool state)
{
    return state ? "active" : "inactive";
}

// input thread
void InputBounce::BounceByFrame(bool state, const std::string& key, Action action)
{
    CritSectScope hold(m_lock);
    const auto existing = m_current.find(key);
    if (existing != m_current.end()) {
        if (existing->second.state == state) {
            KXLogLine(LOG_CONTROLS_SENT,
                      "Controllog: Duplicate transition to the current one (%s - %s). Throwing it away (hope that "
                      "callback wasn't important)",
                      key.c_str(), StateName(state));
            return;
        }
        // A second change of one input within a frame: everything from here on waits.
        if (!m_immediate)
            m_held.push_back(std::move(m_current));
        KXLogLine(LOG_CONTROLS_SENT, "Controllog: New transition for existing key (%s - %s). Starting fresh state.",
                  key.c_str(), StateName(state));
        // A moved-from map has unspecified contents, so it is cleared before reuse; in immediate
        // mode this drops entries whose actions already ran.
        m_current.clear();
        m_immediate = false;
    }
    tBounceState& entry = m_current[key];
    entry.state = state;
    entry.action = std::move(action);
    if (m_immediate) {
        KXLogLine(LOG_CONTROLS_SENT, "ControlLog: inserted bounce state '%s' <'%s'> and immediate set", key.c_str(),
                  StateName(state));
        if (entry.action)
            entry.action(state);
    } else {
        KXLogLine(LOG_CONTROLS_SENT, "ControlLog: inserted different bounce state '%s' <'%s'>", key.c_str(),
                  StateName(state));
    }
}

// input thread
void InputBounce::ProcessBouncedInputsForOneFrame()
{
    CritSectScope hold(m_lock);
    if (m_immediate && m_held.empty()) {
        // Its actions ran when they arrived.
        m_current.clear();
        return;
    }
    if (!m_current.empty())
        m_held.push_back(std::move(m_current));
    m_current.clear();
    // Immediate mode returns only on a call that finds nothing waiting, one call after the last
    // set was released, so input arriving in between still waits its turn.
    m_immediate = m_held.empty();
    if (m_immediate)
        return;
    Frame frame = std::move(m_held.front());
    m_held.pop_front();
    for (auto& [key, entry] : frame) {
        KXLogLine(LOG_CONTROLS_SENT, "ControlLog: Submitting '%s' : %s", key.c_str(), StateName(entry.state));
        if (entry.action)
            entry.action(entry.state);
    }
}

} // namespace velmora
