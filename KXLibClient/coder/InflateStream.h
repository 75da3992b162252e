// One raw deflate stream (no zlib header), inflated piece by piece as its bytes arrive:
// the core of the "ZD" stage, whose stream lasts as long as the stage.
//
// A call never spins: it returns when the input is used up, the room is full, the stream
// has ended, zlib reports an error, or a call moved nothing.
//
// Engine thread (the stage's thread); not locked.
#pragma once

#include <cstddef>
#include <cstdint>

typedef struct z_stream_s z_stream;

enum eInflateResult : int {
    KX_INFLATE_OK = 0,       // input used up or room full; call again with more
    KX_INFLATE_ENDED = 1,    // the stream ended (now or before): later bytes cannot be decoded
    KX_INFLATE_CORRUPT = 2,  // zlib refused the data; the stream stays unusable
    KX_INFLATE_STALLED = 3,  // neither input nor room moved
};

class CInflateStream {
public:
    CInflateStream();
    ~CInflateStream();
    CInflateStream(const CInflateStream&) = delete;
    CInflateStream& operator=(const CInflateStream&) = delete;

    bool IsValid() const { return m_stream != nullptr; }
    bool Ended() const { return m_ended; }

    // One inflate call with sync flush. in/inLeft and out/outLeft advance past what was
    // consumed and produced.
    int Inflate(const uint8_t*& in, size_t& inLeft, uint8_t*& out, size_t& outLeft);

private:
    z_stream* m_stream = nullptr;
    bool m_ended = false;
    bool m_broken = false;
};
