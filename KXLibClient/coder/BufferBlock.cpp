/*
 * Owns one memory block obtained and released through the function pair given at construction, and
 * tracks its capacity and valid length. Allocate replaces the contents, Grow preserves them, and
 * Assign relies on Grow for room. Capacity is the count the allocator reports, or the requested
 * size if it reports 0.
 */
#include "coder/BufferBlock.h"

#include "log/KXLog.h"

#include <cstring>

bool CBufferBlock::Allocate(size_t size)
{
    Free();
    size_t count = 0;
    m_data = static_cast<uint8_t*>(m_alloc(size, true, &count));
    if (!m_data) {
        m_length = 0;
        return false;
    }
    m_capacity = count ? count : size;
    // Re-creating a used buffer smaller must not leave a length that reads past the block.
    if (m_length > m_capacity)
        m_length = m_capacity;
    return true;
}

bool CBufferBlock::Grow(size_t size)
{
    if (m_capacity >= size)
        return true;
    size_t count = 0;
    uint8_t* block = static_cast<uint8_t*>(m_alloc(size, true, &count));
    if (!block)
        return false;
    // Copies the full capacity, not just the valid length, so bytes written before SetLength was
    // called survive the move.
    if (m_data && m_capacity)
        std::memcpy(block, m_data, m_capacity);
    m_free(m_data);
    m_data = block;
    m_capacity = count ? count : size;
    return true;
}

void CBufferBlock::SetLength(size_t length)
{
    if (length > m_capacity) {
        KXLogLine(LOG_LEVEL_ERROR, "Buffer length %zu beyond its capacity %zu, cut to the capacity", length,
                  m_capacity);
        length = m_capacity;
    }
    m_length = length;
}

bool CBufferBlock::Assign(const uint8_t* data, size_t length)
{
    // Length 0 succeeds even with null data and no block.
    if (length && (!data || !Grow(length)))
        return false;
    // The source may be this very block (a buffer copied onto itself).
    if (length && data != m_data)
        std::memmove(m_data, data, length);
    m_length = length;
    return true;
}

void CBufferBlock::Free()
{
    if (m_data)
        m_free(m_data);
    m_data = nullptr;
    m_capacity = 0;
}

void CBufferBlock::Reset()
{
    Free();
    m_length = 0;
}
