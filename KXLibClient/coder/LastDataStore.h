// The previous frames the pixel-run decoder copies from: up to nine frames of the
// decoder's output format, slot 0 the most recent.
//
// Engine thread (the stage's thread); not locked.
#pragma once

#include "coder/VideoBuffer.h"

#include <cstdint>
#include <memory>
#include <vector>

class CLastDataStore {
public:
    static constexpr int kMaxFrames = 9;

    // Makes n frames (1..9) of the format, each a whole frame of its data format.
    bool Setup(int n, const CVideoBufferInfo& format);
    // Zero-fills every frame, as a key frame needs.
    void Clear();
    // The last slot moves to slot 0 and the others back by one; with copy and more than
    // one frame, slot 0 then takes the bytes of slot 1.
    void CycleLastData(bool copy);
    // Rotates and copies the frame into slot 0. False when the frame's format differs.
    bool StoreLastData(const CVideoBuffer& frame);
    // The same rotation and copy, for a frame that holds a difference.
    bool StoreLastDataDiff(const CVideoBuffer& frame);
    void CleanUp();

    int GetCount() const { return static_cast<int>(m_frames.size()); }
    // The data blocks in slot order, for the run decoder.
    uint8_t* const* GetDataPointers() const { return m_data; }
    const CVideoBuffer* GetFrame(int slot) const;

private:
    void RefreshPointers();

    std::vector<std::unique_ptr<CVideoBuffer>> m_frames;
    uint8_t* m_data[kMaxFrames] = {};
};
