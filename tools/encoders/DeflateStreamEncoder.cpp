/*
 * Compresses successive blocks through one zlib stream, so later blocks can refer back to earlier
 * ones and must be decoded in the order they were encoded.
 */
#include "encoders/DeflateStreamEncoder.h"

#include <zlib.h>

CDeflateStreamEncoder::CDeflateStreamEncoder(int level)
{
    auto* stream = new z_stream{};
    // Negative window bits ask zlib for raw deflate, here with a 32 KiB window.
    if (deflateInit2(stream, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        delete stream;
        return;
    }
    m_stream = stream;
}

CDeflateStreamEncoder::~CDeflateStreamEncoder()
{
    if (m_stream) {
        deflateEnd(m_stream);
        delete m_stream;
    }
}

std::vector<uint8_t> CDeflateStreamEncoder::Encode(std::span<const uint8_t> data, bool finish)
{
    std::vector<uint8_t> out;
    if (!m_stream)
        return out;
    m_stream->next_in = const_cast<Bytef*>(data.data());
    m_stream->avail_in = static_cast<uInt>(data.size());
    uint8_t chunk[16384];
    int result;
    // A completely filled chunk may mean more output is waiting, so the loop runs until one comes
    // back with room left.
    do {
        m_stream->next_out = chunk;
        m_stream->avail_out = sizeof chunk;
        result = deflate(m_stream, finish ? Z_FINISH : Z_SYNC_FLUSH);
        // Z_BUF_ERROR passes: it only means that an extra round found nothing more to write.
        if (result == Z_STREAM_ERROR)
            return {};
        out.insert(out.end(), chunk, chunk + (sizeof chunk - m_stream->avail_out));
    } while (m_stream->avail_out == 0 || (finish && result != Z_STREAM_END));
    return out;
}
