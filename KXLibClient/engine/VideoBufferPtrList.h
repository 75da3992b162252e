// A list of owned video buffers: the packets of the frame being gathered, in arrival order.
//
// No lock: the engine changes a coder's list under its coder lock.
#pragma once

#include "coder/VideoBuffer.h"

#include <cstddef>
#include <deque>
#include <memory>

class CVideoBufferPtrList {
public:
    CVideoBufferPtrList() = default;
    virtual ~CVideoBufferPtrList() = default;
    // Copies duplicate every buffer.
    CVideoBufferPtrList(const CVideoBufferPtrList& other);
    CVideoBufferPtrList& operator=(const CVideoBufferPtrList& other);
    CVideoBufferPtrList(CVideoBufferPtrList&&) = default;
    CVideoBufferPtrList& operator=(CVideoBufferPtrList&&) = default;

    // Deletes the list's own buffers, then appends a copy of each of the other's, in order.
    // False (logged) when a copy could not be made; the copies made so far are kept.
    bool DuplicatePackets(const CVideoBufferPtrList& other);
    void DeletePackets() { m_buffers.clear(); }
    // Deletes the first buffer; nothing on an empty list.
    void pop_front();
    void push_back(std::unique_ptr<CVideoBuffer> buffer);

    size_t size() const { return m_buffers.size(); }
    bool empty() const { return m_buffers.empty(); }
    CVideoBuffer* front() const { return m_buffers.empty() ? nullptr : m_buffers.front().get(); }
    // null past the end.
    CVideoBuffer* at(size_t index) const { return index < m_buffers.size() ? m_buffers[index].get() : nullptr; }
    auto begin() const { return m_buffers.begin(); }
    auto end() const { return m_buffers.end(); }

private:
    std::deque<std::unique_ptr<CVideoBuffer>> m_buffers;
};
