// One raw deflate stream (no zlib header) that lasts for a whole session, as the "ZD"
// stage inflates it: each frame's bytes are compressed and sync-flushed, so every frame's
// output decodes as soon as it arrives.
//
// Test and server side only: the client never encodes. Not locked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

typedef struct z_stream_s z_stream;

class CDeflateStreamEncoder {
public:
    explicit CDeflateStreamEncoder(int level = 6);
    ~CDeflateStreamEncoder();
    CDeflateStreamEncoder(const CDeflateStreamEncoder&) = delete;
    CDeflateStreamEncoder& operator=(const CDeflateStreamEncoder&) = delete;

    bool IsValid() const { return m_stream != nullptr; }
    // The compressed bytes of data, sync-flushed (finish ends the stream instead).
    std::vector<uint8_t> Encode(std::span<const uint8_t> data, bool finish = false);

private:
    z_stream* m_stream = nullptr;
};
