/*
 * Copies bytes between buffers regardless of format, and tests whether pointers or ranges lie
 * inside a buffer's block.
 */
#include "coder/DataBuffer.h"

#include <cstring>

bool CDataBuffer::CopyDataOnly(const CDataBuffer* other)
{
    if (!other)
        return false;
    if (other == this)
        return true;
    const size_t length = other->GetLength();
    // Room is made before anything is written, so a failure returns with the length untouched.
    if (!CheckAlloc(length))
        return false;
    // memcpy must not be given null pointers, even for zero bytes.
    if (length)
        std::memcpy(GetData(), other->GetData(), length);
    SetLength(length);
    return true;
}

bool CDataBuffer::ContainsPointer(const void* p, bool withinLength) const
{
    const uintptr_t start = reinterpret_cast<uintptr_t>(GetData());
    const uintptr_t at = reinterpret_cast<uintptr_t>(p);
    const size_t extent = withinLength ? GetLength() : GetCapacity();
    return start && at >= start && at - start < extent;
}

bool CDataBuffer::ContainsRange(const void* p, size_t n, bool withinLength) const
{
    const uintptr_t start = reinterpret_cast<uintptr_t>(GetData());
    const uintptr_t at = reinterpret_cast<uintptr_t>(p);
    const size_t extent = withinLength ? GetLength() : GetCapacity();
    // Compared as offsets so that p + n cannot wrap.
    return start && at >= start && at - start <= extent && n <= extent - (at - start);
}
