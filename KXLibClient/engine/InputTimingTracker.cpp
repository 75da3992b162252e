/*
 * Records the steps of an input by index; the display step ends its life, which is then logged and
 * remembered as the last completed one.
 */
#include "engine/InputTimingTracker.h"

#include "log/KXLog.h"

const char* const* InputEventStepNames()
{
    static const char* const names[INPUT_EVENT_STEP_COUNT] = {
        "MESSAGE_GENERATED", "MESSAGE_PROCESSED", "EMULATOR_PICKUP",
        "FRAME_GENERATED",   "FRAME_RECEIVED",    "FRAME_DISPLAYED",
    };
    return names;
}

InputTimingTracker::InputTimingTracker() : TimingTracker("InputFrameTimings", INPUT_EVENT_STEP_COUNT) {}

bool InputTimingTracker::recordEventTime(uint32_t index, int step, uint32_t time)
{
    // An invalid step stops here, before anything is logged or completed.
    if (!recordEventTimeInternal(index, step, time))
        return false;
    if (step == FRAME_DISPLAYED) {
        logEvents(LOG_INPUT_LAG, index, "Input Event Lifetime", InputEventStepNames());
        // Taken only now, so the logging above runs outside this scope.
        CritSectScope scope(m_lock);
        m_lastCompleted = static_cast<int>(index);
    }
    return true;
}
