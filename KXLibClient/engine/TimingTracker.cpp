/*
 * Stores step times per index in two hash maps and derives lags and a one-line summary from them.
 * A write goes to the older map if it already holds the index and otherwise to the current one, so
 * an index is never in both. Reads try the current map first, then the older one, and take 0 as
 * unrecorded. The public calls lock m_lock and leave the map work to the *Locked helpers.
 */
#include "engine/TimingTracker.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <string>

// The clamp keeps every step that validStep accepts inside the fixed-size Entry array.
TimingTracker::TimingTracker(const char* lockName, int numSteps)
    : m_lock(lockName), m_numSteps(std::clamp(numSteps, 1, kMaxSteps))
{
    m_current.reserve(kGenerationSize);
    m_previous.reserve(kGenerationSize);
}

void TimingTracker::rollGenerationIfFullLocked()
{
    if (m_current.size() < kGenerationSize)
        return;
    // Swapping and clearing keeps both bucket arrays, so a rollover does not allocate them again.
    m_previous.swap(m_current);
    m_current.clear();
}

bool TimingTracker::recordLocked(uint32_t index, int step, uint32_t time)
{
    if (!validStep(step))
        return false;
    // Rolling must come before the lookup: a swap and clear afterwards would move or destroy the
    // entry just found.
    rollGenerationIfFullLocked();
    const auto previous = m_previous.find(index);
    // An index in the older generation is updated there. A second entry in m_current would hide
    // its earlier steps from findLocked.
    if (previous != m_previous.end()) {
        previous->second[step] = time;
        return true;
    }
    const auto [entry, inserted] = m_current.try_emplace(index);
    if (inserted)
        entry->second.fill(0);
    // A time of 0 is stored like any other but reads back as unrecorded.
    entry->second[step] = time;
    return true;
}

void TimingTracker::clearLocked(uint32_t index)
{
    // Both maps must lose the index. If the older one kept it, recordLocked would write there
    // while findLocked returned the blank entry in m_current.
    m_previous.erase(index);
    m_current.erase(index);
    // Clearing adds an entry too, so it must respect the generation bound like a record does.
    rollGenerationIfFullLocked();
    m_current[index].fill(0);
}

// The pointer is good only while m_lock stays held, because a later rollover or clear can destroy
// the entry.
const TimingTracker::Entry* TimingTracker::findLocked(uint32_t index) const
{
    const auto current = m_current.find(index);
    if (current != m_current.end())
        return &current->second;
    const auto previous = m_previous.find(index);
    if (previous != m_previous.end())
        return &previous->second;
    return nullptr;
}

uint32_t TimingTracker::getLocked(uint32_t index, int step) const
{
    if (!validStep(step))
        return 0;
    const Entry* entry = findLocked(index);
    return entry ? (*entry)[step] : 0;
}

uint32_t TimingTracker::lagLocked(uint32_t index, int step, bool* endBeforeStart) const
{
    *endBeforeStart = false;
    const uint32_t start = getLocked(index, 0);
    const uint32_t end = getLocked(index, step);
    // An index that is not held or a step out of range also arrives here as 0.
    if (start == 0 || end == 0)
        return 0;
    // Times are compared by their signed 32-bit difference, so a lag that spans the wrap of
    // the millisecond clock is still measured.
    const int32_t lag = static_cast<int32_t>(end - start);
    // With start 0xFFFFFFF0 and end 0x10 the lag is 32; with start 100 and end 90 it is -10, which
    // sets the flag and returns 0.
    if (lag < 0) {
        *endBeforeStart = true;
        return 0;
    }
    return static_cast<uint32_t>(lag);
}

void TimingTracker::reportLagBeforeStart(uint32_t index, uint32_t start, uint32_t end)
{
    KXLogLine(LOG_LEVEL_WARNING, "Timing %d end time (%lu) is less than the start time (%lu). Hope the clock wrapped.",
              static_cast<int>(index), static_cast<unsigned long>(end), static_cast<unsigned long>(start));
}

// any thread
bool TimingTracker::recordEventTimeInternal(uint32_t index, int step, uint32_t time)
{
    bool recorded;
    {
        CritSectScope scope(m_lock);
        recorded = recordLocked(index, step, time);
    }
    // Logged after the scope ends, so other threads don't wait on m_lock for the log.
    if (!recorded)
        KXLogLine(LOG_LEVEL_WARNING, "Timing %s: step %d of entry %u is outside the %d steps", m_lock.Name(), step,
                  index, m_numSteps);
    return recorded;
}

// any thread
void TimingTracker::clearEventTime(uint32_t index)
{
    CritSectScope scope(m_lock);
    clearLocked(index);
}

// any thread
uint32_t TimingTracker::getEventTime(uint32_t index, int step) const
{
    CritSectScope scope(m_lock);
    return getLocked(index, step);
}

// any thread
uint32_t TimingTracker::getLagInternal(uint32_t index, int step) const
{
    uint32_t start = 0;
    uint32_t end = 0;
    bool endBeforeStart = false;
    uint32_t lag;
    {
        CritSectScope scope(m_lock);
        lag = lagLocked(index, step, &endBeforeStart);
        // Reread under the same lock, so the warning shows the very times the lag was computed
        // from.
        if (endBeforeStart) {
            start = getLocked(index, 0);
            end = getLocked(index, step);
        }
    }
    if (endBeforeStart)
        reportLagBeforeStart(index, start, end);
    return lag;
}

// any thread
int TimingTracker::getLastCompletedIndex() const
{
    CritSectScope scope(m_lock);
    return m_lastCompleted;
}

// any thread
size_t TimingTracker::getEntryCount() const
{
    CritSectScope scope(m_lock);
    return m_current.size() + m_previous.size();
}

// any thread
void TimingTracker::logEvents(KXLogLevel level, uint32_t index, const char* title,
                              const char* const* stepNames) const
{
    if (!KXLogIsWorthLogging(level))
        return;
    Entry entry;
    {
        CritSectScope scope(m_lock);
        const Entry* found = findLocked(index);
        if (!found) {
            KXLogLine(level, "%s : No items for entry '%d'", title, static_cast<int>(index));
            return;
        }
        // The copy lets the formatting below run without the lock.
        entry = *found;
    }

    char field[64];
    std::string line = title;
    std::snprintf(field, sizeof field, " : %8u : %u", index, entry[0]);
    line += field;
    bool havePrevious = entry[0] != 0;
    uint32_t previousTime = entry[0];
    // stepNames[0] is never printed as a column, but the order warning can use it, so it must be a
    // valid string.
    int previousStep = 0;
    uint32_t firstTime = entry[0];
    uint32_t lastTime = entry[0];
    for (int step = 1; step < m_numSteps; ++step) {
        line += " , ";
        line += stepNames[step];
        line += " : ";
        const uint32_t time = entry[step];
        // previousTime stays as it was, so the next gap spans the missing step: times 100, 0, 160
        // show a gap of 60.
        if (time == 0) {
            line += "----    ----";
            continue;
        }
        // With times 0, 500, 530 the first gap is 0, the second 30 and the total 30.
        if (!havePrevious) {
            // Nothing recorded before this step: it is where the entry's life starts.
            havePrevious = true;
            previousTime = time;
            firstTime = time;
        }
        const int32_t sincePrevious = static_cast<int32_t>(time - previousTime);
        if (sincePrevious < 0)
            KXLogLine(LOG_LEVEL_WARNING, "Frame order confusion. Stage'%s' has earlier time (%d) than later stage '%s' (%d)",
                      stepNames[step], static_cast<int>(time), stepNames[previousStep],
                      static_cast<int>(previousTime));
        std::snprintf(field, sizeof field, "%4d    %10u", static_cast<int>(sincePrevious), time);
        line += field;
        previousTime = time;
        previousStep = step;
        lastTime = time;
    }
    // Runs from the first to the last recorded step in step order, so it is negative if the last
    // step has the earlier time.
    std::snprintf(field, sizeof field, " : Total : %4d", static_cast<int>(static_cast<int32_t>(lastTime - firstTime)));
    line += field;
    KXLogLine(level, line);
}
