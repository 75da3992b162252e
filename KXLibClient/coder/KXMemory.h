// The block allocators behind the buffers: one pair each for video blocks, audio blocks
// and large blocks (the TCP connection's receive blocks). Plain heap calls today; the
// pairs exist so a pool can replace any one of them without touching its callers.
//
// With zeroFill set an allocator zeroes *count bytes when count is given, else all of
// them. A buffer reads *count back afterwards and takes a nonzero value as its capacity,
// so a pool may report a larger usable size there; the heap leaves it as passed. A size
// of 0 allocates nothing and gives null.
// Any thread may call them.
#pragma once

#include <cstddef>

void* KXVideoMemoryAlloc(size_t size, bool zeroFill, size_t* count);
void KXVideoMemoryFree(void* block);
void* KXAudioMemoryAlloc(size_t size, bool zeroFill, size_t* count);
void KXAudioMemoryFree(void* block);
void* KXLargeMemoryAlloc(size_t size, bool zeroFill, size_t* count);
void KXLargeMemoryFree(void* block);
