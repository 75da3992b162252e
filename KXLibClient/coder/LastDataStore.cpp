/*
 * Keeps frames in a vector ordered by age, together with a table of raw data pointers that
 * RefreshPointers rebuilds after the vector or a frame's block may have changed.
 */
#include "coder/LastDataStore.h"

#include "log/KXLog.h"

#include <algorithm>
#include <cstring>

bool CLastDataStore::Setup(int n, const CVideoBufferInfo& format)
{
    // Runs before the range check, so a refused n also leaves the store empty.
    CleanUp();
    if (n < 1 || n > kMaxFrames)
        return false;
    for (int i = 0; i < n; ++i) {
        auto frame = std::make_unique<CVideoBuffer>();
        if (!frame->Create(&format, 0)) {
            KXLogLine(LOG_LEVEL_ERROR, "CLastDataStore : could not make stored frame %d of %d", i + 1, n);
            CleanUp();
            return false;
        }
        m_frames.push_back(std::move(frame));
    }
    RefreshPointers();
    return true;
}

void CLastDataStore::Clear()
{
    for (auto& frame : m_frames)
        if (frame->GetData() && frame->GetCapacity())
            std::memset(frame->GetData(), 0, frame->GetCapacity());
}

void CLastDataStore::CycleLastData(bool copy)
{
    if (m_frames.empty())
        return;
    // Rotates the owning pointers, not the pixels: slots A, B, C become C, A, B, and the oldest
    // frame is reused as slot 0.
    std::rotate(m_frames.rbegin(), m_frames.rbegin() + 1, m_frames.rend());
    if (copy && m_frames.size() > 1)
        m_frames[0]->CopyDataOnly(m_frames[1].get());
    RefreshPointers();
}

bool CLastDataStore::StoreLastData(const CVideoBuffer& frame)
{
    CycleLastData(false);
    if (m_frames.empty())
        return false;
    const bool copied = m_frames[0]->Copy(&frame);
    RefreshPointers();
    return copied;
}

bool CLastDataStore::StoreLastDataDiff(const CVideoBuffer& frame)
{
    return StoreLastData(frame);
}

void CLastDataStore::CleanUp()
{
    m_frames.clear();
    RefreshPointers();
}

const CVideoBuffer* CLastDataStore::GetFrame(int slot) const
{
    return slot >= 0 && slot < GetCount() ? m_frames[slot].get() : nullptr;
}

void CLastDataStore::RefreshPointers()
{
    // Slots beyond the count become null: with three frames, entries 3 to 8 are null.
    for (int i = 0; i < kMaxFrames; ++i)
        m_data[i] = i < GetCount() ? m_frames[i]->GetData() : nullptr;
}
