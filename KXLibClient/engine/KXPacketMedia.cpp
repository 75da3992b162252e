/*
 * Converts the media packets between their wire bytes and the structs of the header. Each reader
 * checks the length or the reader's state before it hands anything out, so a false return leaves
 * the caller's output as it was. The writers append the fields in the order the readers take them;
 * a false return can leave part of a packet in the writer. Frame debug items take two stages:
 * CKXFrameDebugReader::Next cuts out an item's type and bytes, then the item reader for that type
 * splits them through CKXU16List. Strings and spans handed out are views into the payload, not
 * copies.
 */
#include "engine/KXPacketMedia.h"

#include "log/KXLog.h"

#include <cstring>

namespace {

// Takes everything left in the reader, so it has to be the last read of a packet. The text ends at
// the first zero and whatever follows is dropped: the bytes 'a', 'b', 0, 'c' give "ab".
std::string_view MethodText(ByteReader& r)
{
    const uint8_t* text = nullptr;
    const size_t available = r.remaining();
    r.view(text, available);
    // memchr needs a valid pointer even for a length of 0, so an empty rest skips the search and
    // yields an empty method.
    const void* nul = available ? std::memchr(text, 0, available) : nullptr;
    const size_t length = nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - text) : available;
    return {reinterpret_cast<const char*>(text), length};
}

bool WriteMethod(ByteWriter& writer, std::string_view method)
{
    // A zero inside the method would end it early in MethodText, and the receiver would see a
    // shorter string than was sent. Both callers have written their header by now, so after a
    // refusal the writer holds an incomplete packet.
    if (method.find('\0') != std::string_view::npos)
        return false;
    writer.bytes(method.data(), method.size());
    return writer.u8(0);
}

} // namespace

bool KXReadPacketVideoSetup(KXPayload payload, tKXPacketVideoSetup& out)
{
    // The 18 bytes are three u16, one f32 and two u32 (6 + 4 + 8). Checking them first lets the
    // field reads below go without checks of their own. A payload of exactly 18 bytes passes and
    // has an empty method.
    if (payload.size() < KX_PACKET_SCREEN_HEADER_SIZE) {
        KXLogShortPayload(KX_PACKET_VIDEO_SETUP, payload.size(), KX_PACKET_SCREEN_HEADER_SIZE);
        return false;
    }
    ByteReader r(payload.data(), payload.size());
    tKXPacketVideoSetup setup;
    r.u16(setup.header.streamId);
    r.u16(setup.header.width);
    r.u16(setup.header.height);
    r.f32(setup.header.aspect);
    r.u32(setup.header.frameRateNumerator);
    r.u32(setup.header.frameRateDenominator);
    setup.method = MethodText(r);
    if (!r.ok())
        return false;
    out = setup;
    return true;
}

bool KXWritePacketVideoSetup(ByteWriter& writer, const tKXPacketScreenHeader& header, std::string_view method)
{
    writer.u16(header.streamId);
    writer.u16(header.width);
    writer.u16(header.height);
    writer.f32(header.aspect);
    writer.u32(header.frameRateNumerator);
    writer.u32(header.frameRateDenominator);
    return WriteMethod(writer, method);
}

bool KXReadPacketAudioSetup(KXPayload payload, tKXPacketAudioSetup& out)
{
    // The 6 bytes are u16, u8, u8 and u16. As with the video setup, the method may be empty but
    // the header must be whole.
    if (payload.size() < KX_PACKET_AUDIO_HEADER_SIZE) {
        KXLogShortPayload(KX_PACKET_AUDIO_SETUP, payload.size(), KX_PACKET_AUDIO_HEADER_SIZE);
        return false;
    }
    ByteReader r(payload.data(), payload.size());
    tKXPacketAudioSetup setup;
    r.u16(setup.header.streamId);
    r.u8(setup.header.channels);
    r.u8(setup.header.bitsPerSample);
    r.u16(setup.header.sampleRate);
    setup.method = MethodText(r);
    if (!r.ok())
        return false;
    out = setup;
    return true;
}

bool KXWritePacketAudioSetup(ByteWriter& writer, const tKXPacketAudioHeader& header, std::string_view method)
{
    writer.u16(header.streamId);
    writer.u8(header.channels);
    writer.u8(header.bitsPerSample);
    writer.u16(header.sampleRate);
    return WriteMethod(writer, method);
}

// Packs the three booleans into bits 0 to 2 and the three numbers above them. With all booleans
// set, stream 1, input 2 and packet 3 the result is 7 + 8 + 128 + 1536 = 1679 (0x068F).
uint16_t KXMakeAVFlags(bool frameFlag, bool keyFrame, unsigned streamId, unsigned inputIndex, unsigned packetIndex,
                       bool withPacketCount)
{
    unsigned flags = 0;
    if (withPacketCount)
        flags |= KX_AV_FLAG_PACKET_COUNT;
    if (frameFlag)
        flags |= KX_AV_FLAG_FRAME;
    if (keyFrame)
        flags |= KX_AV_FLAG_KEY_FRAME;
    // Each number is masked to its width before the shift, so a value too large wraps within its
    // own field and does not spill into the next: stream 9 is sent as 1, packet 128 as 0.
    flags |= (streamId & 7u) << KX_AV_STREAM_SHIFT;
    flags |= (inputIndex & 7u) << KX_AV_INPUT_SHIFT;
    flags |= (packetIndex & 127u) << KX_AV_PACKET_INDEX_SHIFT;
    return static_cast<uint16_t>(flags);
}

bool KXReadPacketAVdata(KXPayload payload, tKXPacketAVdata& out, uint16_t type)
{
    ByteReader r(payload.data(), payload.size());
    tKXPacketAVdata packet;
    r.u16(packet.header.frameNumber);
    r.u16(packet.header.timestamp);
    r.u16(packet.header.flags);
    // The flags decide whether the count is on the wire, so they must have been read successfully
    // before they are asked.
    if (r.ok() && packet.header.HasPacketCount())
        r.u16(packet.header.packetCount);
    if (!r.ok()) {
        // A 7-byte payload whose flags announce a packet count fails at the count and is logged as
        // needing 8 bytes.
        KXLogShortPayload(type, payload.size(), packet.header.WireSize());
        return false;
    }
    // The reader now stands at 6 or 8, just behind the header. A payload that ends there is
    // accepted and gives empty data.
    packet.data = payload.subspan(r.position());
    out = packet;
    return true;
}

bool KXWriteAVdataHeader(ByteWriter& writer, const tKXPacketAVdataHeader& header)
{
    writer.u16(header.frameNumber);
    writer.u16(header.timestamp);
    writer.u16(header.flags);
    // The flag alone decides: a packetCount set in the struct without bit 0 in the flags is not
    // sent.
    if (header.HasPacketCount())
        writer.u16(header.packetCount);
    return writer.ok();
}

bool KXWritePacketAVdata(ByteWriter& writer, const tKXPacketAVdataHeader& header, std::span<const uint8_t> data)
{
    KXWriteAVdataHeader(writer, header);
    return writer.bytes(data.data(), data.size());
}

bool KXReadPacketFrameReport(KXPayload payload, _tKXPacketFrameReport& out)
{
    // Two u32 and one u8 make the 9 bytes. A longer payload is accepted and its extra bytes are
    // ignored.
    if (payload.size() < KX_PACKET_FRAME_REPORT_SIZE) {
        KXLogShortPayload(KX_PACKET_FRAME_REPORT, payload.size(), KX_PACKET_FRAME_REPORT_SIZE);
        return false;
    }
    ByteReader r(payload.data(), payload.size());
    _tKXPacketFrameReport report;
    r.u32(report.frameNumber);
    r.u32(report.history);
    if (!r.u8(report.streamId))
        return false;
    out = report;
    return true;
}

bool KXWritePacketFrameReport(ByteWriter& writer, const _tKXPacketFrameReport& report)
{
    writer.u32(report.frameNumber);
    writer.u32(report.history);
    return writer.u8(report.streamId);
}

// Value i starts at byte 2 * i, and testing i against size() first also keeps that product from
// overflowing. With the bytes 01 00 05 02, index 1 skips two bytes and reads 0x0205, which is 517.
uint16_t CKXU16List::operator[](size_t i) const
{
    ByteReader r(m_bytes.data(), m_bytes.size());
    uint16_t value = 0;
    if (i < size() && r.skip(2 * i))
        r.u16(value);
    return value;
}

// Consumes the count byte, which leaves the reader at the first item, ready for Next. A payload of
// one byte is not valid even when its count is 0.
CKXFrameDebugReader::CKXFrameDebugReader(KXPayload payload) : m_reader(payload.data(), payload.size())
{
    uint8_t count = 0;
    m_valid = payload.size() > 1 && m_reader.u8(count);
    m_announced = count;
}

bool CKXFrameDebugReader::Next(tKXFrameDebugItem& item)
{
    // An item needs its type, its length and at least one byte behind them, so a bare type and
    // length at the very end of the payload is not handed out.
    if (!m_valid || m_read >= m_announced || m_reader.remaining() <= 2)
        return false;
    uint8_t type = 0;
    uint8_t length = 0;
    m_reader.u8(type);
    m_reader.u8(length);
    const uint8_t* data = nullptr;
    if (!m_reader.view(data, length)) {
        KXLogLine(LOG_LEVEL_WARNING,
                  "Frame debug packet item %u of type %u claims %u bytes, more than the payload holds; walk ended",
                  m_read, type, length);
        // Ends the walk for good: later calls of Next return false at once, and Valid() turns
        // false too, which lets a caller tell a broken item from a normal end.
        m_valid = false;
        return false;
    }
    ++m_read;
    item.type = type;
    item.data = {data, length};
    return true;
}

bool KXReadFrameDebugShownInputs(const tKXFrameDebugItem& item, uint16_t& frameNumber, CKXU16List& inputIndexes)
{
    if (item.data.size() < 2) {
        KXLogLine(LOG_LEVEL_WARNING, "Frame debug packet contains a shown-inputs item too short (%zu) for its frame",
                  item.data.size());
        return false;
    }
    // The first value is the frame and the rest are indexes. CKXU16List drops an odd last byte, so
    // 5 bytes give the frame and one index, while 2 bytes give the frame and an empty list.
    const CKXU16List values(item.data);
    frameNumber = values[0];
    inputIndexes = CKXU16List(item.data.subspan(2));
    return true;
}

bool KXReadFrameDebugInputTiming(const tKXFrameDebugItem& item, uint16_t& inputIndex, CKXU16List& deltas)
{
    // Four bytes are the input index and one delta, the least that tells anything. Six bytes give
    // two deltas.
    if (item.data.size() < 4 || item.data.size() % 2 != 0) {
        KXLogLine(LOG_LEVEL_ERROR,
                  "Frame debug packet contains an invalid item where length is too short/odd (%d) to contain any "
                  "useful information",
                  static_cast<int>(item.data.size()));
        return false;
    }
    const CKXU16List values(item.data);
    inputIndex = values[0];
    deltas = CKXU16List(item.data.subspan(2));
    return true;
}

bool KXWritePacketFrameDebugInfo(ByteWriter& writer, std::span<const tKXFrameDebugItemOut> items)
{
    // The item count and each item's length travel as single bytes. Hence at most 255 items, and
    // 127 values (254 bytes) in each: 128 values would make 256, which wraps to 0 in a byte.
    if (items.size() > 255)
        return false;
    writer.u8(static_cast<uint8_t>(items.size()));
    for (const tKXFrameDebugItemOut& item : items) {
        // This refusal can come after the count and earlier items were written, so the writer's
        // content is no use to the caller after false.
        if (item.values.size() > 127)
            return false;
        writer.u8(item.type);
        writer.u8(static_cast<uint8_t>(2 * item.values.size()));
        for (uint16_t value : item.values)
            writer.u16(value);
    }
    return writer.ok();
}
