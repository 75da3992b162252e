// The owned data block that video and audio buffers share: its allocator pair, capacity
// and valid length, with the growth and copy rules both follow.
#pragma once

#include <cstddef>
#include <cstdint>

class CBufferBlock {
public:
    using AllocFn = void* (*)(size_t size, bool zeroFill, size_t* count);
    using FreeFn = void (*)(void* block);

    CBufferBlock(AllocFn alloc, FreeFn release) : m_alloc(alloc), m_free(release) {}
    ~CBufferBlock() { Free(); }
    CBufferBlock(const CBufferBlock&) = delete;
    CBufferBlock& operator=(const CBufferBlock&) = delete;

    uint8_t* Data() const { return m_data; }
    size_t Capacity() const { return m_capacity; }
    size_t Length() const { return m_length; }

    // A new block of size bytes, the old one freed; its bytes are not kept or cleared.
    // The length stays unless the new capacity is smaller. Failure leaves no block and
    // length and capacity 0.
    bool Allocate(size_t size);
    // Grows to at least size, keeping the contents; failure keeps the old block.
    bool Grow(size_t size);
    void SetLength(size_t length);
    // Grows to length and copies length bytes from data.
    bool Assign(const uint8_t* data, size_t length);
    // Frees the block; the length stays for a following Allocate to keep.
    void Free();
    // No block, capacity and length 0.
    void Reset();

private:
    AllocFn m_alloc;
    FreeFn m_free;
    uint8_t* m_data = nullptr;
    size_t m_capacity = 0;
    size_t m_length = 0;
};
