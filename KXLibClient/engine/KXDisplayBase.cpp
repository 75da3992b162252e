/*
 * Holds the picture size and one lazily made HUD store per player.
 */
#include "engine/KXDisplayBase.h"

#include <cmath>

void CKXDisplayBase::SetScreenDimensions(uint32_t width, uint32_t height, float aspect)
{
    m_width = width;
    m_height = height;
    // The aspect comes from the server: one that is not a number counts as none.
    if (!(aspect > 0.0f) || !std::isfinite(aspect))
        aspect = height != 0 ? static_cast<float>(width) / static_cast<float>(height) : 0.0f;
    // Stored once, after the fallback, so readers on other threads never see the rejected value.
    m_aspect = aspect;
}

CKXDataDisplay& CKXDisplayBase::GetDataDisplay(int player)
{
    CritSectScope hold(m_dataDisplaysLock);
    std::unique_ptr<CKXDataDisplay>& display = m_dataDisplays[player];
    if (!display)
        display = std::make_unique<CKXDataDisplay>();
    // The reference outlives the lock: the map owns stores by pointer and drops none before
    // destruction.
    return *display;
}

CKXDataDisplay* CKXDisplayBase::FindDataDisplay(int player)
{
    CritSectScope hold(m_dataDisplaysLock);
    auto found = m_dataDisplays.find(player);
    return found == m_dataDisplays.end() ? nullptr : found->second.get();
}
