/*
 * Turns the bytes of a packet into pixels of the frame being built. Create picks the variant for a
 * pixel format, and its Desequence loop alternates between ReadRunHeader, which leaves the next
 * run in the m_run members, and the step that carries the run out. Copies and position moves
 * finish in the same turn, while a literal run stays in m_runLeft and may go on in a later call.
 * Headers also change the shared parameter record: a motion list replaces a reference's vectors,
 * which later copy headers look up by number. Successful copies are counted there too, and
 * GetStatistics prints the counts.
 */
#include "coder/DiffDesequencer.h"

#include "coder/KXVideoFormats.h"
#include "log/KXLog.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// Adds the extension bytes of a long length: each byte adds to the length, 255 goes on to
// the next, and the last of maxBytes always ends. False when the data stop first.
bool ReadLengthExtension(ByteReader& r, size_t& length, int maxBytes)
{
    // A field of 31 followed by 255 and 10 gives 31 + 255 + 10 = 296. With maxBytes at 3 the
    // extension adds at most 765, so a corrupt stream cannot grow the length without bound.
    for (int i = 0; i < maxBytes; ++i) {
        uint8_t more = 0;
        if (!r.u8(more))
            return false;
        length += more;
        if (more != 255)
            break;
    }
    return true;
}

// Takes the low 15 bits as a signed number and ignores the top bit, which the motion list uses as
// its "more follow" mark. 0x3fff gives 16383, 0x4000 gives -16384 and 0x7fff gives -1.
int32_t SignExtend15(uint16_t word)
{
    const int32_t value = word & 0x7fff;
    return (value & 0x4000) ? value - 0x8000 : value;
}

} // namespace

// Both 16-bit formats share one variant because their pixels are moved as whole words and never
// taken apart. The caller has to handle the null result for other formats.
std::unique_ptr<CDiffDesequencer> CDiffDesequencer::Create(CDiffRLEparameters& params, int format)
{
    switch (format) {
    case KX_FORMAT_XRGB:
        return std::make_unique<CDiffDesequencerFixed<CAccessorRGB, CAccessorXRGB, CConvertRGBtoXRGB>>(params);
    case KX_FORMAT_RGB:
        return std::make_unique<CDiffDesequencerFixed<CAccessorRGB, CAccessorRGB, CConvertNullULong>>(params);
    case KX_FORMAT_RGB565:
    case KX_FORMAT_RGB555:
        return std::make_unique<CDiffDesequencerFixed<CAccessorWord, CAccessorWord, CConvertNullUShort>>(params);
    default:
        return nullptr;
    }
}

// Works on a copy of the reader and changes the run members, the vectors and runData after the
// last byte of the header has been read. A header cut short therefore leaves no trace and is
// parsed again from its first byte when more data are there.
int CDiffDesequencer::ReadRunHeader(ByteReader& runData)
{
    ByteReader r = runData; // committed only once the whole header is there
    uint8_t b = 0;
    if (!r.u8(b))
        return KX_DESEQ_MORE_DATA;
    // An even first byte is a literal run with the length less one in the upper seven bits: 0x00
    // is 1 pixel, 0xfe is 128.
    if ((b & 1) == 0) {
        m_runType = RUN_LITERAL;
        m_runLeft = (b >> 1) + 1u;
        runData = r;
        return KX_DESEQ_COMPLETE;
    }
    // The entry number sits just above the flag bit. With indexMask 3 and headerShift 3, byte 0x0d
    // names entry 2 and leaves 1 in the field above, a copy of 2 pixels in mode 1.
    const unsigned e = (b >> 1) & m_params.indexMask;
    // The mask can reach past the list: three entries need two index bits, so the stream can still
    // name entry 3.
    if (e >= m_params.entries.size()) {
        KXLogLine(LOG_LEVEL_WARNING, "CCoderStageDecDiff : run header names entry %u of %zu", e,
                  m_params.entries.size());
        return KX_DESEQ_ERROR;
    }
    tKXoffsetInfo& entry = m_params.entries[e];
    const unsigned shift = m_params.headerShift;
    const int mode = m_params.runLengthMode;
    switch (entry.kind) {
    case KX_OFFSET_LINEAR:
    case KX_OFFSET_ROWS_COLUMNS: {
        size_t n = 0;
        if (mode == 2) {
            uint8_t high = 0;
            if (!r.u8(high))
                return KX_DESEQ_MORE_DATA;
            // The second byte is the high one. The flag and index bits are shifted out of the
            // 16-bit word, so with headerShift 3 the field reaches 8191.
            n = static_cast<size_t>(b | high << 8) >> shift;
        } else {
            n = b >> shift;
            // In mode 3 the largest field value announces extension bytes. With inlineLimit 32,
            // field 31 and a byte of 4 give 35, a copy of 36 pixels; field 31 and a byte of 0
            // still give 32.
            if (mode == 3 && n >= m_params.inlineLimit - 1u && !ReadLengthExtension(r, n, 3))
                return KX_DESEQ_MORE_DATA;
        }
        m_runType = RUN_COPY;
        // Lengths are stored less one, so a copy run covers at least one pixel.
        m_runLeft = n + 1;
        m_entry = static_cast<int>(e);
        m_reference = entry.reference;
        m_offset = entry.offset;
        break;
    }
    case KX_OFFSET_MOTION_VECTORS: {
        const unsigned v = b >> shift;
        // The count is 0 until a motion list for this reference has arrived, so a copy that comes
        // before its list is refused here.
        if (v >= static_cast<unsigned>(entry.motionVectorCount)) {
            KXLogLine(LOG_LEVEL_WARNING, "CCoderStageDecDiff : motion vector %u of reference %d used, %d known", v,
                      entry.reference, entry.motionVectorCount);
            return KX_DESEQ_ERROR;
        }
        // The bits above the shift hold the vector number here, so the length has bytes of its
        // own. In mode 3 a byte of 255 is extended: three more bytes of 255 make 1020, a run of
        // 1021 pixels.
        size_t n = 0;
        if (mode == 2) {
            uint16_t length = 0;
            if (!r.u16(length))
                return KX_DESEQ_MORE_DATA;
            n = length;
        } else {
            uint8_t length = 0;
            if (!r.u8(length))
                return KX_DESEQ_MORE_DATA;
            n = length;
            if (mode == 3 && length == 255 && !ReadLengthExtension(r, n, 3))
                return KX_DESEQ_MORE_DATA;
        }
        m_runType = RUN_COPY;
        m_runLeft = n + 1;
        m_entry = static_cast<int>(e);
        m_reference = entry.reference;
        m_offset = entry.motionVectors[v];
        break;
    }
    case KX_OFFSET_MOTION_LIST: {
        // References are stored less one, so field 0 means reference 1. The range test has to come
        // first, since it keeps the index into motionEntry within the array.
        const unsigned reference = (b >> shift) + 1u;
        if (reference > KX_DIFF_MAX_REFERENCE || m_params.motionEntry[reference] < 0) {
            KXLogLine(LOG_LEVEL_WARNING, "CCoderStageDecDiff : motion list for reference %u, which has no motion entry",
                      reference);
            return KX_DESEQ_ERROR;
        }
        // Vectors are gathered here first, so a list cut by the end of the packet leaves the
        // reference's current vectors usable.
        int32_t vectors[KX_DIFF_MAX_MOTION_VECTORS];
        int count = 0;
        for (;;) {
            uint16_t word = 0;
            if (!r.u16(word))
                return KX_DESEQ_MORE_DATA;
            vectors[count++] = SignExtend15(word);
            if ((word & 0x8000) == 0)
                break;
            // Tested after a word that promises another, so a list of exactly nine passes and a
            // tenth is never stored.
            if (count == KX_DIFF_MAX_MOTION_VECTORS) {
                KXLogLine(LOG_LEVEL_WARNING, "CCoderStageDecDiff : motion list longer than %d vectors",
                          KX_DIFF_MAX_MOTION_VECTORS);
                return KX_DESEQ_ERROR;
            }
        }
        // The new list replaces the old one as a whole. A shorter list also lowers the count,
        // which puts the old vectors beyond it out of reach.
        tKXoffsetInfo& target = m_params.entries[m_params.motionEntry[reference]];
        std::copy(vectors, vectors + count, target.motionVectors);
        target.motionVectorCount = count;
        m_runType = RUN_MOTION_LIST;
        m_runLeft = 0;
        break;
    }
    case KX_OFFSET_SET_POSITION: {
        uint32_t p = b >> shift;
        // Field 0 is pixel 0 and needs no more bytes. Field 1 is followed by the position in three
        // bytes, low byte first: 10 27 00 in hex is pixel 10000.
        if (p == 1) {
            uint8_t bytes[3];
            if (!r.bytes(bytes, 3))
                return KX_DESEQ_MORE_DATA;
            p = bytes[0] | bytes[1] << 8 | static_cast<uint32_t>(bytes[2]) << 16;
        }
        m_runType = RUN_SET_POSITION;
        m_runLeft = 0;
        m_position = p;
        break;
    }
    default:
        return KX_DESEQ_ERROR; // every parsed entry has one of the kinds above
    }
    runData = r;
    return KX_DESEQ_COMPLETE;
}

// Carries out the whole run at once, as a copy needs no further stream bytes. m_runLeft is cleared
// before the checks so that the loop reads a new header next instead of taking the length for
// literal pixels.
bool CDiffDesequencer::Copy(const tDiffFrame& frame, size_t& writePixel, size_t pixelBytes)
{
    const size_t n = m_runLeft;
    m_runLeft = 0;
    // Comparing with the room left avoids a sum that could wrap. This relies on writePixel never
    // exceeding frame.pixels.
    if (n > frame.pixels - writePixel) {
        KXLogLine(LOG_LEVEL_WARNING, "CCoderStageDecDiff : copy of %zu pixels at %zu runs past the frame of %zu", n,
                  writePixel, frame.pixels);
        return false;
    }
    // Frames hold at most 4096 x 4096 pixels and offsets are saturated to 32 bits, so
    // this cannot overflow.
    const int64_t source = static_cast<int64_t>(writePixel) + m_offset;
    // The sign is tested before the cast, because a negative source would turn into a huge
    // unsigned number.
    if (source < 0 || static_cast<uint64_t>(source) + n > frame.pixels) {
        KXLogLine(LOG_LEVEL_WARNING, "CCoderStageDecDiff : copy of %zu pixels from %lld lies outside reference %d", n,
                  static_cast<long long>(source), m_reference);
        return false;
    }
    uint8_t* out = frame.base + writePixel * pixelBytes;
    const size_t bytes = n * pixelBytes;
    if (m_reference == 0) {
        const uint8_t* in = frame.base + static_cast<size_t>(source) * pixelBytes;
        const size_t distance = static_cast<size_t>(out - in);
        // With offset -1, four-byte pixels and a run of 5, distance is 4 and bytes is 20: the
        // first 4 bytes are laid down, then chunks of 4, 8 and 4. A chunk is never longer than
        // what is done, so source and target of each memcpy stay apart.
        if (in < out && distance < bytes) {
            // The run reads its own output: the result repeats the `distance` bytes before
            // it, which doubling copies lay down without a per-pixel loop.
            std::memcpy(out, in, distance);
            size_t done = distance;
            while (done < bytes) {
                const size_t chunk = std::min(done, bytes - done);
                std::memcpy(out + done, out, chunk);
                done += chunk;
            }
        } else if (bytes) {
            std::memmove(out, in, bytes);
        }
    } else {
        // Early in a stream fewer frames may be stored than the offset list names. The memcpy
        // below also needs the stored frames to be buffers separate from the one being written.
        if (m_reference > frame.previousCount) {
            KXLogLine(LOG_LEVEL_WARNING, "CCoderStageDecDiff : reference %d beyond the %d stored frames", m_reference,
                      frame.previousCount);
            return false;
        }
        std::memcpy(out, frame.previous[m_reference - 1] + static_cast<size_t>(source) * pixelBytes, bytes);
    }
    tKXoffsetInfo& entry = m_params.entries[m_entry];
    ++entry.runs;
    entry.totalRunLength += n;
    writePixel += n;
    return true;
}

bool CDiffDesequencer::SetPosition(const tDiffFrame& frame, size_t& writePixel)
{
    // A position equal to frame.pixels is allowed: it ends the frame without writing the remaining
    // pixels. Moving backwards is allowed as well.
    if (m_position > frame.pixels) {
        KXLogLine(LOG_LEVEL_WARNING, "CCoderStageDecDiff : set position %u beyond the frame of %zu pixels", m_position,
                  frame.pixels);
        return false;
    }
    writePixel = m_position;
    return true;
}

void CDiffDesequencer::GetStatistics(std::vector<std::string>& lines) const
{
    lines.emplace_back();
    lines.emplace_back("   Fixed offset decoder results:");
    lines.emplace_back();
    char line[160];
    for (const tKXoffsetInfo& entry : m_params.entries) {
        // An entry that was never used has no runs to divide by and shows an average of 0.
        const double average =
            entry.runs ? static_cast<double>(entry.totalRunLength) / static_cast<double>(entry.runs) : 0.0;
        const auto runs = static_cast<unsigned long>(entry.runs);
        const auto length = static_cast<unsigned long>(entry.totalRunLength);
        // One character is enough, since the offset list accepts a single digit as reference.
        const char reference = static_cast<char>('0' + entry.reference);
        if (entry.kind == KX_OFFSET_LINEAR)
            std::snprintf(line, sizeof line, "   * %03d: Runs %10lu, Len %10lu, Avg. run %10.2f   (%c:%ld)",
                          entry.entryIndex, runs, length, average, reference, static_cast<long>(entry.offset));
        else if (entry.kind == KX_OFFSET_ROWS_COLUMNS)
            std::snprintf(line, sizeof line, "   * %03d: Runs %10lu, Len %10lu, Avg. run %10.2f   (%c:%ld h %ld)",
                          entry.entryIndex, runs, length, average, reference, static_cast<long>(entry.dy),
                          static_cast<long>(entry.dx));
        else if (entry.kind == KX_OFFSET_MOTION_VECTORS)
            std::snprintf(line, sizeof line, "   * %03d: Runs %10lu, Len %10lu, Avg. run %10.2f   (%c:m%d)",
                          entry.entryIndex, runs, length, average, reference, entry.motionVectorLimit);
        else
            continue;
        lines.emplace_back(line);
    }
}

// Consumes runs until the data end, a pixel or header is cut, or a run is invalid. The caller must
// pass the same frame and writePixel for all packets of a frame, because an unfinished literal run
// resumes at that position.
template <typename TRun, typename TFrame, typename TConvert>
int CDiffDesequencerFixed<TRun, TFrame, TConvert>::Desequence(ByteReader& runData, const tDiffFrame& frame,
                                                              size_t& writePixel)
{
    constexpr size_t kIn = TRun::kBytes;
    constexpr size_t kOut = TFrame::kBytes;
    while (!runData.atEnd()) {
        if (m_runLeft == 0) {
            const int read = ReadRunHeader(runData);
            if (read != KX_DESEQ_COMPLETE)
                return read;
            if (m_runType == RUN_COPY) {
                if (!Copy(frame, writePixel, kOut))
                    return KX_DESEQ_ERROR;
                continue;
            }
            if (m_runType == RUN_SET_POSITION) {
                if (!SetPosition(frame, writePixel))
                    return KX_DESEQ_ERROR;
                continue;
            }
            // ReadRunHeader has already stored the vectors, so nothing is left to do.
            if (m_runType == RUN_MOTION_LIST)
                continue;
            // Checked once for the whole run. Afterwards writePixel rises as m_runLeft falls, so
            // the rest still fits when the run goes on in another packet.
            if (m_runLeft > frame.pixels - writePixel) {
                KXLogLine(LOG_LEVEL_WARNING, "CCoderStageDecDiff : literal of %zu pixels at %zu runs past the frame of %zu",
                          m_runLeft, writePixel, frame.pixels);
                m_runLeft = 0;
                return KX_DESEQ_ERROR;
            }
        }
        // Takes the whole pixels at hand. A literal of 10 three-byte pixels with 20 bytes left
        // writes 6, and the next turn finds 2 bytes, gets n = 0 and leaves them unread.
        const size_t n = std::min(m_runLeft, runData.remaining() / kIn);
        if (n == 0)
            return KX_DESEQ_MORE_DATA; // part of a pixel: the rest comes with the next packet
        const uint8_t* in = nullptr;
        runData.view(in, n * kIn);
        TConvert::Literal(frame.base + writePixel * kOut, in, n);
        writePixel += n;
        m_runLeft -= n;
    }
    // Completion is judged by the write position alone, so an empty packet on a full frame also
    // reports complete.
    return writePixel == frame.pixels ? KX_DESEQ_COMPLETE : KX_DESEQ_MORE_DATA;
}

void CConvertRGBtoXRGB::Literal(uint8_t* out, const uint8_t* in, size_t pixels)
{
    // Needed because the last pixel is written after the loop without a further test.
    if (pixels == 0)
        return;
    // Four bytes are loaded per pixel and the fourth cleared; the last pixel is copied
    // alone so that no load reaches past the run data.
    for (size_t i = 0; i + 1 < pixels; ++i, out += 4, in += 3) {
        uint32_t v;
        std::memcpy(&v, in, 4);
        // On a little-endian machine the top byte of v is the fourth in memory, which belongs to
        // the next pixel.
        v &= 0x00ffffffu;
        std::memcpy(out, &v, 4);
    }
    out[0] = in[0];
    out[1] = in[1];
    out[2] = in[2];
    out[3] = 0;
}

void CConvertNullULong::Literal(uint8_t* out, const uint8_t* in, size_t pixels)
{
    std::memcpy(out, in, pixels * 3);
}

// Serves 565 and 555 alike, since the words go into the frame unchanged.
void CConvertNullUShort::Literal(uint8_t* out, const uint8_t* in, size_t pixels)
{
    std::memcpy(out, in, pixels * 2);
}

// The header declares these three extern, which keeps other units from generating them; an extern
// line without its match here fails at link time.
template class CDiffDesequencerFixed<CAccessorRGB, CAccessorXRGB, CConvertRGBtoXRGB>;
template class CDiffDesequencerFixed<CAccessorRGB, CAccessorRGB, CConvertNullULong>;
template class CDiffDesequencerFixed<CAccessorWord, CAccessorWord, CConvertNullUShort>;
