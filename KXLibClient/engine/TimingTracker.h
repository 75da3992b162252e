// Times of the steps of numbered events (frames, inputs), kept in two generations of
// 1000 indexes so that memory stays bounded however long a session runs: when the current
// generation is full it becomes the previous one and the oldest is dropped whole.
//
// Every public operation takes the tracker's own lock: the network, RTP, engine, input and
// main threads record and read steps.
#pragma once

#include "log/KXLog.h"
#include "osa/CritSect.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <unordered_map>

class TimingTracker {
public:
    static constexpr size_t kGenerationSize = 1000;
    static constexpr int kMaxSteps = 11;

    // numSteps is clamped to 1..kMaxSteps.
    TimingTracker(const char* lockName, int numSteps);
    virtual ~TimingTracker() = default;
    TimingTracker(const TimingTracker&) = delete;
    TimingTracker& operator=(const TimingTracker&) = delete;

    // false (and a log line) for a step outside 0..steps-1.
    bool recordEventTimeInternal(uint32_t index, int step, uint32_t time);
    // Forgets the index and starts it again with every step unrecorded.
    void clearEventTime(uint32_t index);
    // 0 when the step is not recorded.
    uint32_t getEventTime(uint32_t index, int step) const;
    uint32_t getEarliestTime(uint32_t index) const { return getEventTime(index, 0); }
    bool entryTimeExists(uint32_t index, int step) const { return getEventTime(index, step) != 0; }
    // Time from step 0 to the step; 0 when either is missing or the step lies before step 0.
    uint32_t getLagInternal(uint32_t index, int step) const;
    // One line with every step's time and the gaps between them; only when the level is
    // written. stepNames holds one name per step.
    void logEvents(KXLogLevel level, uint32_t index, const char* title, const char* const* stepNames) const;

    int getLastCompletedIndex() const;
    int getNumSteps() const { return m_numSteps; }
    // Indexes held in both generations: never more than twice the generation size.
    size_t getEntryCount() const;

protected:
    using Entry = std::array<uint32_t, kMaxSteps>;
    using Generation = std::unordered_map<uint32_t, Entry>;

    // The *Locked operations expect m_lock to be held.
    bool recordLocked(uint32_t index, int step, uint32_t time);
    void clearLocked(uint32_t index);
    uint32_t getLocked(uint32_t index, int step) const;
    uint32_t lagLocked(uint32_t index, int step, bool* endBeforeStart) const;
    const Entry* findLocked(uint32_t index) const;
    bool validStep(int step) const { return step >= 0 && step < m_numSteps; }
    static void reportLagBeforeStart(uint32_t index, uint32_t start, uint32_t end);

    mutable CritSect m_lock;
    int m_lastCompleted = 0; // guarded by m_lock

private:
    void rollGenerationIfFullLocked();

    const int m_numSteps;
    Generation m_current;  // guarded by m_lock
    Generation m_previous; // guarded by m_lock
};
