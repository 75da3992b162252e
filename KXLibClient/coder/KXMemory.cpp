/*
 * Gives each kind of block its own allocate and free functions, which share the same malloc and
 * free underneath.
 */
#include "coder/KXMemory.h"

#include <cstdlib>
#include <cstring>

namespace {

void* HeapAlloc(size_t size, bool zeroFill, const size_t* count)
{
    if (size == 0)
        return nullptr;
    void* block = std::malloc(size);
    if (block && zeroFill) {
        // A count above size is capped: for size 4096, a *count of 1000 zeroes 1000 bytes and one
        // of 5000 zeroes 4096.
        const size_t zeroed = count ? (*count < size ? *count : size) : size;
        if (zeroed)
            std::memset(block, 0, zeroed);
    }
    return block;
}

} // namespace

void* KXVideoMemoryAlloc(size_t size, bool zeroFill, size_t* count)
{
    return HeapAlloc(size, zeroFill, count);
}

void KXVideoMemoryFree(void* block)
{
    std::free(block);
}

void* KXAudioMemoryAlloc(size_t size, bool zeroFill, size_t* count)
{
    return HeapAlloc(size, zeroFill, count);
}

void KXAudioMemoryFree(void* block)
{
    std::free(block);
}

void* KXLargeMemoryAlloc(size_t size, bool zeroFill, size_t* count)
{
    return HeapAlloc(size, zeroFill, count);
}

void KXLargeMemoryFree(void* block)
{
    std::free(block);
}
