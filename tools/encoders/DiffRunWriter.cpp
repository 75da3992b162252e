/*
 * Writes the individual codes of the pixel-run format into a growing byte buffer, which Take hands
 * over. Each header byte or word carries the entry's code in its low bits and a length or index
 * above them, with the split set by the parameters. Runs too long for one header are cut into
 * several. Lengths are stored less one, so an empty copy cannot be expressed and is refused.
 */
#include "encoders/DiffRunWriter.h"

#include <algorithm>

CDiffRunWriter::CDiffRunWriter(const CDiffRLEparameters& params, int format)
    : m_params(params), m_runPixelBytes(format == 4 || format == 5 ? 2 : 3)
{
}

// The swap leaves the writer empty and ready for another stream.
std::vector<uint8_t> CDiffRunWriter::Take()
{
    std::vector<uint8_t> out;
    out.swap(m_bytes);
    return out;
}

// The range check makes a negative entry, or one past the table, fail like one of the wrong kind.
bool CDiffRunWriter::IsKind(int entry, int kind) const
{
    return entry >= 0 && static_cast<size_t>(entry) < m_params.entries.size() && m_params.entries[entry].kind == kind;
}

void CDiffRunWriter::Literal(const uint8_t* pixels, size_t count)
{
    while (count) {
        // The header keeps its low bit clear and holds the count less one above it, so 128 pixels
        // give 254. A run of 300 becomes 128, 128 and 44, with headers 254, 254 and 86.
        const size_t n = std::min<size_t>(count, 128);
        m_bytes.push_back(static_cast<uint8_t>((n - 1) << 1));
        m_bytes.insert(m_bytes.end(), pixels, pixels + n * m_runPixelBytes);
        pixels += n * m_runPixelBytes;
        count -= n;
    }
}

// A byte of 255 says another follows, except in the last place: 300 becomes 255, 45, and 255
// becomes 255, 0. Callers keep rest within maxBytes times 255, which MaxCopyPerHeader ensures for
// three bytes.
void CDiffRunWriter::Extension(size_t rest, int maxBytes)
{
    for (int i = 0; i < maxBytes; ++i) {
        const size_t byte = i + 1 < maxBytes ? std::min<size_t>(rest, 255) : rest;
        m_bytes.push_back(static_cast<uint8_t>(byte));
        if (byte != 255)
            break;
        rest -= 255;
    }
}

// The longest run one header can describe, in pixels; both copy methods cut longer runs by it.
size_t CDiffRunWriter::MaxCopyPerHeader(int entry) const
{
    const size_t limit = m_params.inlineLimit;
    if (IsKind(entry, KX_OFFSET_MOTION_VECTORS)) {
        switch (m_params.runLengthMode) {
        case 1: return 256;
        case 2: return 65536;
        default: return 256 + 3 * 255;
        }
    }
    return m_params.runLengthMode == 3 ? limit + 3 * 255 : limit;
}

bool CDiffRunWriter::Copy(int entry, size_t count)
{
    if (count == 0 || !(IsKind(entry, KX_OFFSET_LINEAR) || IsKind(entry, KX_OFFSET_ROWS_COLUMNS)))
        return false;
    const unsigned shift = m_params.headerShift;
    const size_t limit = m_params.inlineLimit;
    while (count) {
        // n is the stored length, one below the pixels covered, hence the n + 1 taken off count at
        // the end.
        const size_t n = std::min(count, MaxCopyPerHeader(entry)) - 1;
        // Mode 2 uses a 16-bit header, low byte first, so the entry's bits come in the first byte.
        if (m_params.runLengthMode == 2) {
            const uint16_t header = static_cast<uint16_t>(n << shift | EntryBits(entry));
            m_bytes.push_back(static_cast<uint8_t>(header));
            m_bytes.push_back(static_cast<uint8_t>(header >> 8));
        } else if (n < limit - 1 || m_params.runLengthMode == 1) {
            m_bytes.push_back(static_cast<uint8_t>(n << shift | EntryBits(entry)));
        } else {
            // The largest inline value announces extension bytes here, whereas mode 1 uses it as a
            // plain length. With a limit of 16, 20 pixels store 15 and then 4, and 16 pixels store
            // 15 and then 0.
            m_bytes.push_back(static_cast<uint8_t>((limit - 1) << shift | EntryBits(entry)));
            Extension(n - (limit - 1), 3);
        }
        count -= n + 1;
    }
    return true;
}

// The vector index shares the header byte with the entry's bits, so a shift of 5 leaves room for 0
// to 7. The length always follows in bytes of its own.
bool CDiffRunWriter::MotionCopy(int entry, int vector, size_t count)
{
    if (count == 0 || !IsKind(entry, KX_OFFSET_MOTION_VECTORS) || vector < 0 ||
        vector > (255 >> m_params.headerShift))
        return false;
    const uint8_t first = static_cast<uint8_t>(vector << m_params.headerShift | EntryBits(entry));
    while (count) {
        const size_t n = std::min(count, MaxCopyPerHeader(entry)) - 1;
        m_bytes.push_back(first);
        if (m_params.runLengthMode == 1) {
            m_bytes.push_back(static_cast<uint8_t>(n));
        } else if (m_params.runLengthMode == 2) {
            m_bytes.push_back(static_cast<uint8_t>(n));
            m_bytes.push_back(static_cast<uint8_t>(n >> 8));
        } else if (n < 255) {
            m_bytes.push_back(static_cast<uint8_t>(n));
        } else {
            // 255 is the escape: 300 pixels are stored as 299, written as 255 and 44.
            m_bytes.push_back(255);
            Extension(n - 255, 3);
        }
        count -= n + 1;
    }
    return true;
}

bool CDiffRunWriter::MotionList(int reference, std::span<const int32_t> vectors)
{
    const int entry = m_params.motionListEntry;
    if (entry < 0 || reference < 1 || reference - 1 > (255 >> m_params.headerShift) || vectors.empty() ||
        vectors.size() > KX_DIFF_MAX_MOTION_VECTORS)
        return false;
    m_bytes.push_back(static_cast<uint8_t>((reference - 1) << m_params.headerShift | EntryBits(entry)));
    for (size_t i = 0; i < vectors.size(); ++i) {
        if (vectors[i] < -16384 || vectors[i] > 16383)
            return false;
        // Fifteen bits of two's complement, with the top bit set while more vectors follow: -2 is
        // 0xfffe in the middle of a list and 0x7ffe at its end.
        uint16_t word = static_cast<uint16_t>(vectors[i] & 0x7fff);
        if (i + 1 < vectors.size())
            word |= 0x8000;
        m_bytes.push_back(static_cast<uint8_t>(word));
        m_bytes.push_back(static_cast<uint8_t>(word >> 8));
    }
    return true;
}

bool CDiffRunWriter::SetPosition(uint32_t position)
{
    // Built in a scratch buffer, so a refused position adds nothing to the stream.
    uint8_t header[4];
    size_t written = 0;
    if (WriteSetPosOffset(m_params, position, header, sizeof header, written) != 1)
        return false;
    m_bytes.insert(m_bytes.end(), header, header + written);
    return true;
}

// The one-byte form: with a shift of 3 the value can go up to 31. A value of 1 is refused.
bool CDiffRunWriter::SetPositionInline(uint32_t p)
{
    if (m_params.setPositionEntry < 0 || p == 1 || p > (255u >> m_params.headerShift))
        return false;
    m_bytes.push_back(static_cast<uint8_t>(p << m_params.headerShift | EntryBits(m_params.setPositionEntry)));
    return true;
}
