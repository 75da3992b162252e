/*
 * Turns whole frames into literal, copy and position runs by a greedy search at each pixel. Setup
 * fixes the layout and clears the history; each Encode then lists its copy sources, walks the
 * frame once through the run writer and files the frame as the newest reference. Because that
 * history feeds the next search, frames have to be encoded in the order they are decoded, with
 * none left out.
 */
#include "encoders/DiffFrameEncoder.h"

#include <algorithm>
#include <cstring>

// Clears the motion vectors as well as the stored frames, so SetMotionVectors belongs after it.
// The skip threshold is kept.
bool CDiffFrameEncoder::Setup(std::string_view parameters, int format, int width, int height)
{
    if (!m_params.ReadParameters(parameters) || width < 1 || height < 1)
        return false;
    if (format != 1 && format != 2 && format != 4 && format != 5)
        return false;
    m_format = format;
    m_framePixelBytes = format == 1 ? 4 : format == 2 ? 3 : 2;
    m_pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
    m_params.ComputeLinearOffsets(width);
    m_store.assign(m_params.highestReference, std::vector<uint8_t>(FrameBytes(), 0));
    // References count from 1, so slot 0 stays empty.
    m_vectors.assign(KX_DIFF_MAX_REFERENCE + 1, {});
    m_havePrevious = false;
    return true;
}

// An empty list is accepted and stops the vectors for that reference, since Encode passes over
// empty lists.
bool CDiffFrameEncoder::SetMotionVectors(int reference, std::vector<int32_t> vectors)
{
    if (reference < 1 || reference > KX_DIFF_MAX_REFERENCE || m_params.motionEntry[reference] < 0 ||
        vectors.size() > KX_DIFF_MAX_MOTION_VECTORS)
        return false;
    m_vectors[reference] = std::move(vectors);
    return true;
}

const uint8_t* CDiffFrameEncoder::Source(int reference, const uint8_t* frame) const
{
    return reference == 0 ? frame : m_store[reference - 1].data();
}

size_t CDiffFrameEncoder::MatchLength(const tCandidate& c, const uint8_t* frame, size_t at) const
{
    // The decoder never reads pixels of this frame it has not written yet.
    if (c.reference == 0 && c.offset >= 0)
        return 0;
    // Signed 64-bit, so an offset reaching before the first pixel shows up as negative and is
    // refused before the cast.
    const int64_t source = static_cast<int64_t>(at) + c.offset;
    if (source < 0 || static_cast<size_t>(source) >= m_pixels)
        return 0;
    const size_t bytes = m_framePixelBytes;
    const uint8_t* in = Source(c.reference, frame) + static_cast<size_t>(source) * bytes;
    const uint8_t* out = frame + at * bytes;
    // Stops at whichever end comes first: with 100 pixels, at 10 and an offset of +20, the source
    // starts at 30 and at most 70 pixels can match.
    const size_t most = std::min(m_pixels - at, m_pixels - static_cast<size_t>(source));
    size_t n = 0;
    // Within the current frame the source may run into the stretch being matched. With offset -1
    // on A A A A, pixel 1 matches for 3 pixels, so one copy covers a flat run.
    while (n < most && std::memcmp(in + n * bytes, out + n * bytes, bytes) == 0)
        ++n;
    return n;
}

void CDiffFrameEncoder::FlushLiteral(CDiffRunWriter& writer, const uint8_t* frame, size_t from, size_t to) const
{
    if (from >= to)
        return;
    if (m_format != 1) {
        writer.Literal(frame + from * m_framePixelBytes, to - from);
        return;
    }
    // Format 1 keeps four bytes a pixel in the frame but sends three.
    std::vector<uint8_t> rgb((to - from) * 3);
    for (size_t i = from; i < to; ++i)
        std::memcpy(&rgb[(i - from) * 3], frame + i * 4, 3);
    writer.Literal(rgb.data(), to - from);
}

std::vector<uint8_t> CDiffFrameEncoder::Encode(const uint8_t* source, bool key)
{
    // What the decoder will hold: format 1 decodes the unused byte as 0.
    m_normalised.assign(source, source + FrameBytes());
    // MatchLength compares all four bytes, so a stray value in the unused one would hide matches
    // between equal colours.
    if (m_format == 1)
        for (size_t i = 0; i < m_pixels; ++i)
            m_normalised[i * 4 + 3] = 0;
    const uint8_t* frame = m_normalised.data();
    // The references remain candidates on a key frame; zeroed, they can still match black pixels.
    if (key) {
        for (auto& stored : m_store)
            std::fill(stored.begin(), stored.end(), 0);
    }

    CDiffRunWriter writer(m_params, m_format);
    std::vector<tCandidate> candidates;
    for (const tKXoffsetInfo& entry : m_params.entries) {
        if (entry.kind == KX_OFFSET_LINEAR || entry.kind == KX_OFFSET_ROWS_COLUMNS)
            candidates.push_back({entry.entryIndex, -1, entry.reference, entry.offset});
    }
    for (int reference = 1; reference <= KX_DIFF_MAX_REFERENCE; ++reference) {
        const std::vector<int32_t>& vectors = m_vectors[reference];
        if (vectors.empty())
            continue;
        // The list goes out before any run, since the motion copies that follow name a vector by
        // its index in it.
        writer.MotionList(reference, vectors);
        const int entry = m_params.motionEntry[reference];
        for (size_t v = 0; v < vectors.size(); ++v)
            candidates.push_back({entry, static_cast<int>(v), reference, vectors[v]});
    }

    // Skipped pixels keep what the output already shows, so this needs an earlier frame and is off
    // for key frames.
    const bool skipping = m_skipMinPixels && m_params.setPositionEntry >= 0 && m_havePrevious && !key;
    const std::vector<uint8_t>& previous = m_store[0];
    size_t literalFrom = 0;
    size_t at = 0;
    // Pixels from literalFrom up to at are waiting to be sent as literals. With offset -1 as the
    // only source, A B B B leaves pixels 0 and 1 waiting, finds a match of 2 at pixel 2, and
    // writes a literal of 2 and a copy of 2.
    while (at < m_pixels) {
        if (skipping) {
            size_t same = 0;
            while (at + same < m_pixels &&
                   std::memcmp(frame + (at + same) * m_framePixelBytes, previous.data() + (at + same) * m_framePixelBytes,
                               m_framePixelBytes) == 0)
                ++same;
            // The position is absolute: at pixel 100 with 50 unchanged pixels, 150 is written.
            // Shorter runs, and runs ending above the limit, go to the copy search instead.
            if (same >= m_skipMinPixels && at + same <= 8388607) {
                FlushLiteral(writer, frame, literalFrom, at);
                writer.SetPosition(static_cast<uint32_t>(at + same));
                at += same;
                literalFrom = at;
                continue;
            }
        }
        size_t best = 0;
        const tCandidate* chosen = nullptr;
        for (const tCandidate& c : candidates) {
            const size_t n = MatchLength(c, frame, at);
            // Only a longer match replaces the choice, so on a tie the earlier candidate wins,
            // fixed offsets before motion vectors.
            if (n > best) {
                best = n;
                chosen = &c;
            }
        }
        // A lone pixel copied from this frame splits a literal stretch for no gain.
        if (!chosen || (best < 2 && chosen->reference == 0)) {
            ++at;
            continue;
        }
        // Waiting literals must go out first, because runs fill the frame in order.
        FlushLiteral(writer, frame, literalFrom, at);
        if (chosen->vector < 0)
            writer.Copy(chosen->entry, best);
        else
            writer.MotionCopy(chosen->entry, chosen->vector, best);
        at += best;
        literalFrom = at;
    }
    FlushLiteral(writer, frame, literalFrom, m_pixels);

    // The decoder stores every frame as the newest reference.
    std::rotate(m_store.rbegin(), m_store.rbegin() + 1, m_store.rend());
    // The rotation brought the oldest buffer to the front, and its pixels are overwritten here.
    m_store[0].assign(frame, frame + FrameBytes());
    m_havePrevious = true;
    return writer.Take();
}
