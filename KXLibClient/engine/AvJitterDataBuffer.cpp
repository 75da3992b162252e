/*
 * Queues timed frames in arrival order and, as each is taken out, records its timestamp and its
 * distance from the one taken before. The queue, timestamp and spacing share one lock, held for
 * the whole of each operation on a single buffer. Assignments between two buffers hold the two
 * locks one after the other, never together.
 */
#include "engine/AvJitterDataBuffer.h"

#include "engine/RollingDiff.h"


CAvJitterDataBuffer::CAvJitterDataBuffer(const CAvJitterDataBuffer& other) : m_lock("CAvJitterDataBuffer")
{
    CritSectScope hold(other.m_lock);
    m_lastTimestamp = other.m_lastTimestamp;
    m_lastSpacing = other.m_lastSpacing;
}

CAvJitterDataBuffer& CAvJitterDataBuffer::operator=(const CAvJitterDataBuffer& other)
{
    if (this == &other)
        return *this;
    uint32_t timestamp, spacing;
    {
        // Values pass through locals so that this hold ends before the next begins. With both
        // locks held at once, a = b on one thread and b = a on another could wait for each other
        // forever.
        CritSectScope hold(other.m_lock);
        timestamp = other.m_lastTimestamp;
        spacing = other.m_lastSpacing;
    }
    CritSectScope hold(m_lock);
    m_lastTimestamp = timestamp;
    m_lastSpacing = spacing;
    return *this;
}

CAvJitterDataBuffer::CAvJitterDataBuffer(CAvJitterDataBuffer&& other) : m_lock("CAvJitterDataBuffer")
{
    *this = std::move(other);
}

CAvJitterDataBuffer& CAvJitterDataBuffer::operator=(CAvJitterDataBuffer&& other)
{
    if (this == &other)
        return *this;
    // Carries the frames between the two holds. After the second swap it contains the target's
    // former frames, which are freed when the function returns, after the later-declared hold has
    // released the lock.
    std::deque<tFrame> frames;
    uint32_t timestamp, spacing;
    {
        CritSectScope hold(other.m_lock);
        frames.swap(other.m_frames);
        timestamp = other.m_lastTimestamp;
        spacing = other.m_lastSpacing;
    }
    CritSectScope hold(m_lock);
    m_frames.swap(frames);
    m_lastTimestamp = timestamp;
    m_lastSpacing = spacing;
    return *this;
}

bool CAvJitterDataBuffer::AddFrame(uint32_t timestamp, std::unique_ptr<CDataBuffer> buffer, uint32_t value1,
                                   uint32_t value2, uint64_t value64)
{
    // Because of this check, each queued frame has a buffer.
    if (!buffer)
        return false;
    CritSectScope hold(m_lock);
    m_frames.push_back({timestamp, std::move(buffer), value1, value2, value64});
    return true;
}

size_t CAvJitterDataBuffer::GetFrameCount() const
{
    CritSectScope hold(m_lock);
    return m_frames.size();
}

bool CAvJitterDataBuffer::GetFrame(uint32_t& timestamp, std::unique_ptr<CDataBuffer>& buffer, uint32_t& value1,
                                   uint32_t& value2, uint64_t& value64)
{
    CritSectScope hold(m_lock);
    if (m_frames.empty())
        return false;
    tFrame& frame = m_frames.front();
    timestamp = frame.timestamp;
    // The buffer must be moved out before pop_front, which destroys the frame this reference
    // names.
    buffer = std::move(frame.buffer);
    value1 = frame.value1;
    value2 = frame.value2;
    value64 = frame.value64;
    m_frames.pop_front();
    // The last timestamp starts at 0, so the first frame's spacing is its distance from 0.
    const int spacing = RollingDiff(m_lastTimestamp, timestamp);
    // Negating as unsigned avoids the overflow that the most negative int would cause; -20 becomes
    // 20.
    m_lastSpacing = spacing < 0 ? 0u - static_cast<uint32_t>(spacing) : static_cast<uint32_t>(spacing);
    m_lastTimestamp = timestamp;
    return true;
}

bool CAvJitterDataBuffer::PeekFrame(uint32_t& timestamp, CDataBuffer*& buffer, uint32_t& value1,
                                    uint32_t& value2) const
{
    CritSectScope hold(m_lock);
    if (m_frames.empty())
        return false;
    const tFrame& frame = m_frames.front();
    timestamp = frame.timestamp;
    // The pointer outlives the lock but not necessarily the frame: Clear frees the buffer, and
    // GetFrame passes it to a new owner.
    buffer = frame.buffer.get();
    value1 = frame.value1;
    value2 = frame.value2;
    return true;
}

void CAvJitterDataBuffer::Clear()
{
    CritSectScope hold(m_lock);
    // The last timestamp and spacing stay, so the next frame taken out is still measured against
    // the last one taken before the clear.
    m_frames.clear();
}

uint32_t CAvJitterDataBuffer::GetLastTimestamp() const
{
    CritSectScope hold(m_lock);
    return m_lastTimestamp;
}

uint32_t CAvJitterDataBuffer::GetLastSpacing() const
{
    CritSectScope hold(m_lock);
    return m_lastSpacing;
}
