/*
 * Keeps the deque free of null entries: push_back drops a null and DuplicatePackets stops before
 * storing one, so front() and at() return null only where there is no element.
 */
#include "engine/VideoBufferPtrList.h"

#include "log/KXLog.h"

CVideoBufferPtrList::CVideoBufferPtrList(const CVideoBufferPtrList& other)
{
    DuplicatePackets(other);
}

CVideoBufferPtrList& CVideoBufferPtrList::operator=(const CVideoBufferPtrList& other)
{
    if (this != &other)
        DuplicatePackets(other);
    return *this;
}

bool CVideoBufferPtrList::DuplicatePackets(const CVideoBufferPtrList& other)
{
    // The clear below would otherwise empty the source as well.
    if (this == &other)
        return true;
    m_buffers.clear();
    for (const auto& buffer : other.m_buffers) {
        std::unique_ptr<CVideoBuffer> copy = buffer ? buffer->CreateCopy() : nullptr;
        if (!copy) {
            KXLogLine(LOG_LEVEL_ERROR, "CVideoBufferPtrList: could not copy a packet of %zu bytes",
                      buffer ? buffer->GetLength() : size_t(0));
            // Stopping at the first failure leaves a leading run of the other's packets, with no
            // gap in it.
            return false;
        }
        m_buffers.push_back(std::move(copy));
    }
    return true;
}

void CVideoBufferPtrList::pop_front()
{
    if (!m_buffers.empty())
        m_buffers.pop_front();
}

void CVideoBufferPtrList::push_back(std::unique_ptr<CVideoBuffer> buffer)
{
    if (buffer)
        m_buffers.push_back(std::move(buffer));
}
