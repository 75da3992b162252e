// The video target: where decoded pictures leave the engine client, with the HUD data
// that belongs to them.
#pragma once

#include "engine/KXDataDisplay.h"
#include "osa/CritSect.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>

class CVideoBuffer;

// The kind of picture handed to DrawScreen.
enum FRAME_TYPE : int {
    FRAME_TYPE_DECODED = 0,          // a decoded frame whose frame flag is set
    FRAME_TYPE_DISCONNECTED = 1,     // the disconnection picture
    FRAME_TYPE_DECODED_NO_FLAG = 2,  // a decoded frame whose frame flag is clear (and the test card)
};

class CKXDisplayBase {
public:
    CKXDisplayBase() = default;
    virtual ~CKXDisplayBase() = default;
    CKXDisplayBase(const CKXDisplayBase&) = delete;
    CKXDisplayBase& operator=(const CKXDisplayBase&) = delete;

    // An aspect of 0 or less (or not a finite number) becomes width / height.
    // engine thread
    virtual void SetScreenDimensions(uint32_t width, uint32_t height, float aspect);
    // Each picture to show. It belongs to the engine and is valid only during the call:
    // a target hands a copy to the thread that shows it.
    // engine thread
    virtual void DrawScreen(CVideoBuffer* picture, const FRAME_TYPE& type) = 0;
    virtual bool WasVideoReceived() = 0;

    uint32_t GetWidth() const { return m_width.load(); }
    uint32_t GetHeight() const { return m_height.load(); }
    float GetAspect() const { return m_aspect.load(); }

    // The HUD data of a player, made when missing; it lives as long as the target. Any thread.
    CKXDataDisplay& GetDataDisplay(int player);
    // Null when the player has none yet. Any thread.
    CKXDataDisplay* FindDataDisplay(int player);

private:
    std::atomic<uint32_t> m_width{0};
    std::atomic<uint32_t> m_height{0};
    std::atomic<float> m_aspect{0.0f};

    CritSect m_dataDisplaysLock{"DisplayDataDisplays"};
    // guarded by m_dataDisplaysLock; each store locks itself
    std::map<int, std::unique_ptr<CKXDataDisplay>> m_dataDisplays;
};
