// A first-in first-out list of timed media frames, each with its owned buffer. Every
// coder record holds one; the client never adds frames to it.
//
// Every operation takes the buffer's own lock "CAvJitterDataBuffer", so any thread may call it.
#pragma once

#include "coder/DataBuffer.h"
#include "osa/CritSect.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>

class CAvJitterDataBuffer {
public:
    CAvJitterDataBuffer() : m_lock("CAvJitterDataBuffer") {}
    virtual ~CAvJitterDataBuffer() = default;
    // A copy starts empty, with its own lock: only the last taken timestamp and spacing carry over.
    CAvJitterDataBuffer(const CAvJitterDataBuffer& other);
    CAvJitterDataBuffer& operator=(const CAvJitterDataBuffer& other);
    // A move takes the frames along (the lock stays each buffer's own).
    CAvJitterDataBuffer(CAvJitterDataBuffer&& other);
    CAvJitterDataBuffer& operator=(CAvJitterDataBuffer&& other);

    // The buffer is owned by the jitter buffer from now on; a null buffer is refused.
    bool AddFrame(uint32_t timestamp, std::unique_ptr<CDataBuffer> buffer, uint32_t value1, uint32_t value2,
                  uint64_t value64);
    size_t GetFrameCount() const;
    // Removes the oldest frame and hands its buffer over; false (nothing changed) when empty.
    bool GetFrame(uint32_t& timestamp, std::unique_ptr<CDataBuffer>& buffer, uint32_t& value1, uint32_t& value2,
                  uint64_t& value64);
    // The oldest frame without removing it; its buffer stays owned here.
    bool PeekFrame(uint32_t& timestamp, CDataBuffer*& buffer, uint32_t& value1, uint32_t& value2) const;
    void Clear();

    uint32_t GetLastTimestamp() const;
    // The absolute wrap-aware difference between the last two timestamps taken out.
    uint32_t GetLastSpacing() const;

private:
    struct tFrame {
        uint32_t timestamp;
        std::unique_ptr<CDataBuffer> buffer;
        uint32_t value1;
        uint32_t value2;
        uint64_t value64;
    };

    mutable CritSect m_lock;
    std::deque<tFrame> m_frames; // guarded by m_lock
    uint32_t m_lastTimestamp = 0; // guarded by m_lock
    uint32_t m_lastSpacing = 0;   // guarded by m_lock
};
