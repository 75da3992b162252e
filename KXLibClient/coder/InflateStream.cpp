/*
 * Wraps zlib's inflate so that one decoding state carries across calls, with a failed start, the
 * end of the stream and corrupt data each leaving the object unable to decode more.
 */
#include "coder/InflateStream.h"

#include "log/KXLog.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <new>

CInflateStream::CInflateStream()
{
    auto* stream = new (std::nothrow) z_stream{};
    if (!stream)
        return;
    // Negative window bits select raw deflate, here with a 32 KB window.
    if (inflateInit2(stream, -15) != Z_OK) {
        KXLogLine(LOG_LEVEL_ERROR, "   Zlib dec: could not start a raw deflate stream");
        delete stream;
        return;
    }
    m_stream = stream;
}

CInflateStream::~CInflateStream()
{
    if (m_stream) {
        inflateEnd(m_stream);
        delete m_stream;
    }
}

int CInflateStream::Inflate(const uint8_t*& in, size_t& inLeft, uint8_t*& out, size_t& outLeft)
{
    if (!m_stream || m_broken)
        return KX_INFLATE_CORRUPT;
    if (m_ended)
        return KX_INFLATE_ENDED;
    // zlib counts in uInt, so a longer buffer is served in part and the rest waits for the next
    // call.
    const uInt inChunk = static_cast<uInt>(std::min<size_t>(inLeft, UINT_MAX));
    const uInt outChunk = static_cast<uInt>(std::min<size_t>(outLeft, UINT_MAX));
    m_stream->next_in = const_cast<Bytef*>(in);
    m_stream->avail_in = inChunk;
    m_stream->next_out = out;
    m_stream->avail_out = outChunk;
    const int result = inflate(m_stream, Z_SYNC_FLUSH);
    const size_t consumed = inChunk - m_stream->avail_in;
    const size_t produced = outChunk - m_stream->avail_out;
    in += consumed;
    inLeft -= consumed;
    out += produced;
    outLeft -= produced;
    if (result == Z_STREAM_END) {
        m_ended = true;
        return KX_INFLATE_ENDED;
    }
    // Z_BUF_ERROR means only that no progress was possible, for example with no input; the stream
    // stays usable.
    if (result != Z_OK && result != Z_BUF_ERROR) {
        KXLogLine(LOG_LEVEL_WARNING, "   Zlib dec: inflate failed (%d, %s)", result,
                  m_stream->msg ? m_stream->msg : "no message");
        m_broken = true;
        return KX_INFLATE_CORRUPT;
    }
    if (consumed == 0 && produced == 0 && inLeft && outLeft)
        return KX_INFLATE_STALLED;
    return KX_INFLATE_OK;
}
