// The life of each input, from sending it to the display of the first frame that shows
// its effect (the middle steps are the server's own timings, reported back to us).
#pragma once

#include "engine/TimingTracker.h"

#include <cstdint>

enum INPUT_EVENT_STEP : int {
    MESSAGE_GENERATED = 0,
    MESSAGE_PROCESSED = 1,
    EMULATOR_PICKUP = 2,
    FRAME_GENERATED = 3,
    FRAME_RECEIVED = 4,
    FRAME_DISPLAYED = 5,
    INPUT_EVENT_STEP_COUNT = 6,
};

const char* const* InputEventStepNames();

// Locked by "InputFrameTimings": the input, engine and main threads record steps.
class InputTimingTracker : public TimingTracker {
public:
    InputTimingTracker();

    // At FRAME_DISPLAYED the input's life is logged and it becomes the last completed one.
    // false when the step is out of range.
    // any thread
    bool recordEventTime(uint32_t index, int step, uint32_t time);
    bool EntryExists(uint32_t index, int step) const { return entryTimeExists(index, step); }
    uint32_t getLag(uint32_t index, int step) const { return getLagInternal(index, step); }
};
