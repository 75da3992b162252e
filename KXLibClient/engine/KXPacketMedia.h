// The media packets: video and audio setups with their decoder method strings, the
// coded video and audio data behind their AV header, the client's frame reports and
// the server's frame debug items.
//
// Views (a std::string_view or std::span member) point into the payload they were read
// from and live only as long as it does.
#pragma once

#include "engine/KXPacket.h"

#include <string_view>

struct tKXPacketScreenHeader {
    uint16_t streamId = 0; // matches bits 3 to 5 of the AV flags
    uint16_t width = 0;
    uint16_t height = 0;
    float aspect = 0.0f; // display aspect ratio, 0 when none is configured
    uint32_t frameRateNumerator = 0;
    uint32_t frameRateDenominator = 0;
};
inline constexpr size_t KX_PACKET_SCREEN_HEADER_SIZE = 18;

struct tKXPacketAudioHeader {
    uint16_t streamId = 0;
    uint8_t channels = 0;
    uint8_t bitsPerSample = 0;
    uint16_t sampleRate = 0; // Hz
};
inline constexpr size_t KX_PACKET_AUDIO_HEADER_SIZE = 6;

// A setup packet as read: its header and the decoder method string, which is the text
// after the header up to its terminating zero (or to the end when the zero is missing).
struct tKXPacketVideoSetup {
    tKXPacketScreenHeader header;
    std::string_view method;
};
struct tKXPacketAudioSetup {
    tKXPacketAudioHeader header;
    std::string_view method;
};

bool KXReadPacketVideoSetup(KXPayload payload, tKXPacketVideoSetup& out);
bool KXReadPacketAudioSetup(KXPayload payload, tKXPacketAudioSetup& out);
// Header, method and its terminating zero. A method holding a zero byte is refused.
bool KXWritePacketVideoSetup(ByteWriter& writer, const tKXPacketScreenHeader& header, std::string_view method);
bool KXWritePacketAudioSetup(ByteWriter& writer, const tKXPacketAudioHeader& header, std::string_view method);

// Bits of the AV header's flags.
enum eKXAVFlags : uint16_t {
    KX_AV_FLAG_PACKET_COUNT = 0x0001, // the packet-count field is present
    KX_AV_FLAG_FRAME = 0x0002,        // copied into the receiving video buffer
    KX_AV_FLAG_KEY_FRAME = 0x0004,
};
inline constexpr unsigned KX_AV_STREAM_SHIFT = 3;       // 3 bits: the decoder with this stream id
inline constexpr unsigned KX_AV_INPUT_SHIFT = 6;        // 3 bits: the pipeline input the data feeds
inline constexpr unsigned KX_AV_PACKET_INDEX_SHIFT = 9; // 7 bits: packet within the frame, 0 first

struct tKXPacketAVdataHeader {
    uint16_t frameNumber = 0; // wraps from 65535 to 1; 0 is never a frame
    uint16_t timestamp = 0;   // milliseconds, 16 bits
    uint16_t flags = 0;
    uint16_t packetCount = 0; // on the wire only when flags bit 0 is set

    bool HasPacketCount() const { return flags & KX_AV_FLAG_PACKET_COUNT; }
    bool FrameFlag() const { return flags & KX_AV_FLAG_FRAME; }
    bool IsKeyFrame() const { return flags & KX_AV_FLAG_KEY_FRAME; }
    unsigned StreamId() const { return (flags >> KX_AV_STREAM_SHIFT) & 7u; }
    unsigned InputIndex() const { return (flags >> KX_AV_INPUT_SHIFT) & 7u; }
    unsigned PacketIndex() const { return flags >> KX_AV_PACKET_INDEX_SHIFT; }
    size_t WireSize() const { return HasPacketCount() ? 8 : 6; }
};

uint16_t KXMakeAVFlags(bool frameFlag, bool keyFrame, unsigned streamId, unsigned inputIndex, unsigned packetIndex,
                       bool withPacketCount);

struct tKXPacketAVdata {
    tKXPacketAVdataHeader header;
    std::span<const uint8_t> data; // the coded bytes after the 6- or 8-byte header
};

// Reads a KX_PACKET_VIDEO or KX_PACKET_AUDIO payload; the type names it in the log line.
bool KXReadPacketAVdata(KXPayload payload, tKXPacketAVdata& out, uint16_t type = KX_PACKET_VIDEO);
bool KXWriteAVdataHeader(ByteWriter& writer, const tKXPacketAVdataHeader& header);
bool KXWritePacketAVdata(ByteWriter& writer, const tKXPacketAVdataHeader& header, std::span<const uint8_t> data);

struct _tKXPacketFrameReport {
    uint32_t frameNumber = 0; // the newest frame reported
    uint32_t history = 0;     // bit k: frame (newest - k) decoded valid
    uint8_t streamId = 0;
    bool IsOK() const { return history & 1u; }
};
inline constexpr size_t KX_PACKET_FRAME_REPORT_SIZE = 9;

bool KXReadPacketFrameReport(KXPayload payload, _tKXPacketFrameReport& out);
bool KXWritePacketFrameReport(ByteWriter& writer, const _tKXPacketFrameReport& report);

// A run of 16-bit little-endian values inside a payload, as frame debug items carry them.
class CKXU16List {
public:
    CKXU16List() = default;
    explicit CKXU16List(std::span<const uint8_t> bytes) : m_bytes(bytes.first(bytes.size() & ~size_t(1))) {}
    size_t size() const { return m_bytes.size() / 2; }
    bool empty() const { return m_bytes.empty(); }
    // 0 for an index past the end.
    uint16_t operator[](size_t i) const;

private:
    std::span<const uint8_t> m_bytes;
};

enum eKXFrameDebugItemType : uint8_t {
    KX_FRAME_DEBUG_SHOWN_INPUTS = 0, // the frame number, then the input indexes that frame shows
    KX_FRAME_DEBUG_INPUT_TIMING = 1, // an input index, then millisecond deltas of its life's steps
};

struct tKXFrameDebugItem {
    uint8_t type = 0;
    std::span<const uint8_t> data;
};

// Walks the items of a KX_PACKET_FRAME_DEBUG_INFO payload: an item count, then items of
// {type, length m, m bytes}. The walk stops after the announced count, when no more than
// 2 bytes remain, or at an item that runs past the payload (logged).
class CKXFrameDebugReader {
public:
    explicit CKXFrameDebugReader(KXPayload payload);
    // False when the payload is too short to hold even one item (1 byte or less).
    bool Valid() const { return m_valid; }
    unsigned AnnouncedItems() const { return m_announced; }
    bool Next(tKXFrameDebugItem& item);

private:
    ByteReader m_reader;
    unsigned m_announced = 0;
    unsigned m_read = 0;
    bool m_valid = false;
};

// Type 0: frame number and the input indexes it shows. False (logged) for an item too
// short to hold the frame number.
bool KXReadFrameDebugShownInputs(const tKXFrameDebugItem& item, uint16_t& frameNumber, CKXU16List& inputIndexes);
// Type 1: input index and the deltas of steps 1, 2, ... False for a length that is odd or
// below 4, logged as the server's fault.
bool KXReadFrameDebugInputTiming(const tKXFrameDebugItem& item, uint16_t& inputIndex, CKXU16List& deltas);

// A frame debug item to compose: type and values (type 0: frame, then inputs; type 1:
// input index, then deltas). At most 127 values fit an item.
struct tKXFrameDebugItemOut {
    uint8_t type = 0;
    std::span<const uint16_t> values;
};
bool KXWritePacketFrameDebugInfo(ByteWriter& writer, std::span<const tKXFrameDebugItemOut> items);
