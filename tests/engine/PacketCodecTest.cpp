// Every packet type both ways against golden bytes, and every reader against payloads
// shorter than its record.
#include "HexBytes.h"
#include "engine/KXInputHistory.h"
#include "engine/KXPacketConnection.h"
#include "engine/KXPacketGame.h"
#include "engine/KXPacketInput.h"
#include "engine/KXPacketMedia.h"
#include "log/CaptureDestination.h"
#include "log/KXLog.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using Compose = std::function<bool(ByteWriter&)>;
// Reads the payload and writes the record it read back out.
using Reparse = std::function<bool(KXPayload, ByteWriter&)>;

// The input packet is the one whose layout depends on the server's version, so its rows are
// written once for each of these two.
const tKXLibraryVersion kNew{2, 3, 0};
const tKXLibraryVersion kOld{2, 0, 0};

// One packet in three forms: its bytes, code that composes it from values, and code that reads the
// bytes and writes them out again. The fixed bytes matter because a writer and a reader that
// swapped the same two fields would still agree with each other.
struct GoldenCase {
    const char* name;
    const char* hex;
    Compose compose;
    Reparse reparse;
};

// Shared by the request and reply rows. The three words differ in every nonzero byte, so a swapped
// field or a wrong byte order shows in the comparison.
tKXPacketPing SampleRequest()
{
    return KXMakePingRequest(0x01020304, 0x000a0b0c, 0xdeadbeef);
}

// The one record behind both input rows. It carries an input index, which the 2.3.0 form writes
// and the 2.0.0 form leaves out, so the same press takes 11 bytes in one and 6 in the other.
tKXPacketInput KeyPress()
{
    tKXPacketInput input;
    input.contents = 1u << 1;
    input.keyCount = 1;
    // Goes out as 05 80: the code in the first byte, the press in the top bit of the second.
    input.keys[0] = {5, true};
    input.hasInputIndex = true;
    // Two different bytes, so their order can be seen: they end the 2.3.0 row as 01 02.
    input.inputIndex = 0x0201;
    return input;
}

// A new packet type needs a row here, with both lambdas going through the production reader and
// writer where these exist. Multi-byte numbers stand low byte first, so 0x1234 is written 34 12.
const GoldenCase kGolden[] = {
    {"ID from the client (mode 1, quality 3)", "05 00 02 03 00 01 03 00 01",
     [](ByteWriter& w) {
         // KX_LIBRARY_VERSION is written as the three bytes 02 03 00, so this row has to follow
         // when the library's version changes.
         tKXPacketID id{KX_ENTITY_CLIENT, KX_LIBRARY_VERSION, KX_ID_MODE_STREAM_QUALITY, 0, 3, 1};
         return KXWritePacketID(w, id);
     },
     [](KXPayload p, ByteWriter& w) {
         tKXPacketID id;
         return KXReadPacketID(p, id) && KXWritePacketID(w, id);
     }},
    {"ID from a server (mode 0, RTP port 0x1234, 2 players)", "04 00 02 02 01 00 34 12 02",
     [](ByteWriter& w) {
         // The mode decides what the two bytes after it mean: here the RTP port, 34 12, and in the
         // row above the quality, 03 00. The field that the mode does not select stays 0 in the
         // record.
         tKXPacketID id{KX_ENTITY_GAME_SERVER, {2, 2, 1}, KX_ID_MODE_RTP_PORT, 0x1234, 0, 2};
         return KXWritePacketID(w, id);
     },
     [](KXPayload p, ByteWriter& w) {
         tKXPacketID id;
         return KXReadPacketID(p, id) && KXWritePacketID(w, id);
     }},
    {"video setup 320x240, aspect 1.5, 60/1, [HD]",
     "01 00 40 01 f0 00 00 00 c0 3f 3c 00 00 00 01 00 00 00 5b 48 44 5d 00",
     [](ByteWriter& w) { return KXWritePacketVideoSetup(w, {1, 320, 240, 1.5f, 60, 1}, "[HD]"); },
     [](KXPayload p, ByteWriter& w) {
         // The fixed part is 18 bytes and the method text follows with a closing zero. The aspect
         // 1.5 is the float 0x3fc00000, hence 00 00 c0 3f.
         tKXPacketVideoSetup s;
         return KXReadPacketVideoSetup(p, s) && KXWritePacketVideoSetup(w, s.header, s.method);
     }},
    {"audio setup stereo 16-bit 48000 Hz, [CE]", "02 00 02 10 80 bb 5b 43 45 5d 00",
     [](ByteWriter& w) { return KXWritePacketAudioSetup(w, {2, 2, 16, 48000}, "[CE]"); },
     [](KXPayload p, ByteWriter& w) {
         // 48000 is 0xbb80, hence 80 bb after the channel count 02 and the sample width 10, which
         // is 16 in hex.
         tKXPacketAudioSetup s;
         return KXReadPacketAudioSetup(p, s) && KXWritePacketAudioSetup(w, s.header, s.method);
     }},
    {"video data, packet 3 of a key frame, stream 1, input 2", "02 01 04 03 8e 06 aa bb",
     [](ByteWriter& w) {
         const uint8_t data[] = {0xaa, 0xbb};
         // The last flag argument is false, so the packet count, the closing 0 of the header, is
         // not written: six header bytes are followed directly by the data.
         return KXWritePacketAVdata(w, {0x0102, 0x0304, KXMakeAVFlags(true, true, 1, 2, 3, false), 0}, data);
     },
     [](KXPayload p, ByteWriter& w) {
         tKXPacketAVdata v;
         return KXReadPacketAVdata(p, v) && KXWritePacketAVdata(w, v.header, v.data);
     }},
    {"audio data with packet count 5", "07 00 08 00 03 00 05 00 cc",
     [](ByteWriter& w) {
         const uint8_t data[] = {0xcc};
         // Here the last flag argument is true. That sets bit 0 of the flags, 03 against 8e in the
         // video row, and the count 05 00 follows, which makes the header eight bytes long.
         return KXWritePacketAVdata(w, {7, 8, KXMakeAVFlags(true, false, 0, 0, 0, true), 5}, data);
     },
     [](KXPayload p, ByteWriter& w) {
         tKXPacketAVdata v;
         return KXReadPacketAVdata(p, v, KX_PACKET_AUDIO) && KXWritePacketAVdata(w, v.header, v.data);
     }},
    {"input setup", "03 00 04 00 ff ff 11 11 22 22 01 00 02 00 03 00 04 00 05 00 06 00 f0 1f 02 01 02 03",
     [](ByteWriter& w) {
         // Nearly every field has a value of its own, so two fields read or written in the wrong
         // order change the bytes. Together they fill 28 bytes, the one length the reader accepts.
         tKXPacketInputSetup s{3, 4, {0xffff, 0x1111, 0x2222}, {1, 2, 3, 4, 5, 6}, 0x1ff0, 0x0102, 2, 3};
         return KXWritePacketInputSetup(w, s);
     },
     [](KXPayload p, ByteWriter& w) {
         tKXPacketInputSetup s;
         return KXReadPacketInputSetup(p, s) && KXWritePacketInputSetup(w, s);
     }},
    {"input: key 5 pressed by player 1 to a 2.3.0 server", "02 40 02 00 01 05 80 01 02 01 02",
     [](ByteWriter& w) { return KXWritePacketInput(w, KeyPress(), kNew); },
     [](KXPayload p, ByteWriter& w) {
         tKXPacketInput in;
         return KXReadPacketInput(p, kNew, in) && KXWritePacketInput(w, in, kNew);
     }},
    {"input: key 5 pressed by player 1 to a 2.0.0 server", "02 40 00 01 05 80",
     [](ByteWriter& w) { return KXWritePacketInput(w, KeyPress(), kOld); },
     [](KXPayload p, ByteWriter& w) {
         // The index is absent from these bytes, so the record read back differs from KeyPress(),
         // yet it must still compose to the same six bytes for this version.
         tKXPacketInput in;
         return KXReadPacketInput(p, kOld, in) && KXWritePacketInput(w, in, kOld);
     }},
    {"ping request", "04 03 02 01 0c 0b 0a 00 ef be ad de 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00",
     [](ByteWriter& w) { return KXWritePacketPing(w, SampleRequest()); },
     [](KXPayload p, ByteWriter& w) {
         // A request fills the first 12 of the 40 bytes and leaves the other 28 zero.
         tKXPacketPing ping;
         return KXReadPacketPing(p, ping) && KXWritePacketPing(w, ping);
     }},
    {"ping reply", "14 13 12 11 05 00 00 00 99 00 00 00 04 03 02 01 0c 0b 0a 00 ef be ad de 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00",
     [](ByteWriter& w) { return KXWritePacketPing(w, KXMakePingReply(SampleRequest(), 0x11121314, 5, 0x99)); },
     [](KXPayload p, ByteWriter& w) {
         // A reply puts its own three words first and moves the request's words, unchanged, to
         // bytes 12 to 23. The sender can therefore find what it sent in the answer. The reader is
         // told the packet type because both kinds share one 40-byte layout.
         tKXPacketPing ping;
         return KXReadPacketPing(p, ping, KX_PACKET_PING_REPLY) && KXWritePacketPing(w, ping);
     }},
    {"RTP hello #1 from the client", "05 00 01 00 44 33 22 11 00 00 00 00",
     [](ByteWriter& w) { return KXWritePacketHelloRTP(w, {KX_ENTITY_CLIENT, 1, 0x11223344, 0}); },
     [](KXPayload p, ByteWriter& w) {
         tKXPacketHelloRTP h;
         return KXReadPacketHelloRTP(p, h) && KXWritePacketHelloRTP(w, h);
     }},
    {"game event: final chunk \"hi\" for player 1", "02 00 01 01 68 69",
     [](ByteWriter& w) { return KXWritePacketGameEvent(w, 1, true, "hi"); },
     [](KXPayload p, ByteWriter& w) {
         // The leading 02 00 counts the bytes of the chunk, which has no closing zero, so the
         // count alone says where the text ends.
         tKXPacketGameEvent e;
         return KXReadPacketGameEvent(p, e) && KXWritePacketGameEvent(w, e.player, e.final, e.chunk);
     }},
    {"pause control: player 1 pauses", "01 01",
     [](ByteWriter& w) { return KXWritePacketPauseControl(w, {1, 1}); },
     [](KXPayload p, ByteWriter& w) {
         tKXPacketPauseControl c;
         return KXReadPacketPauseControl(p, c) && KXWritePacketPauseControl(w, c);
     }},
    {"HUD setup: player 0, item 1, counting down, \"Time Left\"", "00 01 02 09 54 69 6d 65 20 4c 65 66 74 00",
     [](ByteWriter& w) {
         // This composer returns a finished payload instead of filling a ByteWriter, so the bytes
         // are copied over to fit the table. The 09 is the title's length, and one spare zero byte
         // follows the nine characters.
         const std::vector<uint8_t> p = malloctKXPacketDataDisplaySetup(0, 1, KX_DATA_DISPLAY_TIME_DOWN, "Time Left");
         return w.bytes(p.data(), p.size());
     },
     [](KXPayload p, ByteWriter& w) {
         tKXPacketDataDisplaySetup s;
         if (!KXReadPacketDataDisplaySetup(p, s))
             return false;
         const std::vector<uint8_t> again = malloctKXPacketDataDisplaySetup(s.player, s.itemIndex, s.itemType, s.title);
         return w.bytes(again.data(), again.size());
     }},
    {"HUD update: player 0, item 1, final, 60000 ms", "00 01 02 60 ea 00 00",
     [](ByteWriter& w) { return KXWritePacketDataDisplayUpdate(w, 0, 1, KX_DATA_DISPLAY_FINAL, 60000); },
     [](KXPayload p, ByteWriter& w) {
         // 60000 is 0xea60, hence 60 ea 00 00 in the four-byte value after player, item and flags.
         tKXPacketDataDisplayUpdate u;
         return KXReadPacketDataDisplayUpdate(p, u) &&
                KXWritePacketDataDisplayUpdate(w, u.player, u.itemIndex, u.flags, u.value);
     }},
    {"HUD update: player 0, item 2, text \"abc\"", "00 02 00 03 00 00 00 61 62 63",
     [](ByteWriter& w) { return KXWritePacketDataDisplayText(w, 0, 2, 0, "abc"); },
     [](KXPayload p, ByteWriter& w) {
         // Text travels in the same record as a number: the value field holds the length, 03 00 00
         // 00, and the characters follow. Reading thus takes two steps, first the record and then
         // the text out of it.
         tKXPacketDataDisplayUpdate u;
         std::string_view text;
         return KXReadPacketDataDisplayUpdate(p, u) && KXReadDataDisplayText(u, text) &&
                KXWritePacketDataDisplayText(w, u.player, u.itemIndex, u.flags, text);
     }},
    {"frame report: frame 0x1234 valid, 31 frames back valid, stream 1", "34 12 00 00 01 00 00 80 01",
     [](ByteWriter& w) { return KXWritePacketFrameReport(w, {0x1234, 0x80000001, 1}); },
     [](KXPayload p, ByteWriter& w) {
         // Bit n of the mask stands for the frame n before the reported one. Bits 0 and 31 give
         // 0x80000001, written 01 00 00 80.
         _tKXPacketFrameReport r;
         return KXReadPacketFrameReport(p, r) && KXWritePacketFrameReport(w, r);
     }},
    {"input history of two joystick changes", "07 00 04 00 11 00 01 00 08 00 04 00 11 00 00 00",
     [](ByteWriter& w) {
         // Seven throwaway records use up the sequence numbers 0 to 6, so the first record that
         // reaches the payload is number 7, the 07 00 at its start.
         CKXInputHistory history;
         for (int i = 0; i < 7; ++i)
             history.Append(Hex("00 00"));
         history.Clear(); // sequence numbers go on after a clear
         history.Append(Hex("11 00 01 00"));
         history.Append(Hex("11 00 00 00"));
         return w.bytes(history.Payload().data(), history.Payload().size());
     },
     [](KXPayload p, ByteWriter& w) {
         tKXPacketInputHistory h;
         if (!KXReadPacketInputHistory(p, h))
             return false;
         // No writer takes a parsed history, so the layout is rebuilt by hand: sequence number,
         // length and then the input bytes, for each record. This loop has to follow when that
         // layout changes.
         CKXInputHistoryIterator it(h);
         tKXInputHistoryRecord record;
         while (it.Next(record)) {
             w.u16(record.sequence);
             w.u16(static_cast<uint16_t>(record.input.size()));
             w.bytes(record.input.data(), record.input.size());
         }
         // The writes in the loop are not checked one by one; the writer is asked once at the end.
         return w.ok();
     }},
    {"save request for player 2", "01 00 00 00 02 02 00 7b 7d",
     [](ByteWriter& w) { return KXWritePacketSave(w, 2, "{}"); },
     [](KXPayload p, ByteWriter& w) {
         _tKXPacketSave s;
         // The writer takes no kind and puts in its own, so a kind that was read wrongly would not
         // show in the rewritten bytes. It is compared here for that reason.
         return KXReadPacketSave(p, s) && s.kind == KX_SAVE_KIND && KXWritePacketSave(w, s.player, s.json);
     }},
    {"pause confirm: paused", "01", [](ByteWriter& w) { return KXWritePacketPauseConfirm(w, {1}); },
     [](KXPayload p, ByteWriter& w) {
         _tKXPacketPauseConfirm c;
         return KXReadPacketPauseConfirm(p, c) && KXWritePacketPauseConfirm(w, c);
     }},
    {"frame debug: frame 10 shows inputs 3 and 4; input 3 took 1 then 2 ms",
     "02 00 06 0a 00 03 00 04 00 01 06 03 00 01 00 02 00",
     [](ByteWriter& w) {
         // The payload opens with the item count, 02. Each item is a type byte, a length in bytes
         // and its 16-bit values: 00 06 and then 10, 3 and 4 for the first. The first value names
         // the frame or the input that the others belong to.
         const uint16_t shown[] = {10, 3, 4};
         const uint16_t timing[] = {3, 1, 2};
         // The items only refer to the two arrays, which must stay alive until the write is done.
         const tKXFrameDebugItemOut items[] = {{KX_FRAME_DEBUG_SHOWN_INPUTS, shown},
                                               {KX_FRAME_DEBUG_INPUT_TIMING, timing}};
         return KXWritePacketFrameDebugInfo(w, items);
     },
     [](KXPayload p, ByteWriter& w) {
         CKXFrameDebugReader reader(p);
         std::vector<std::vector<uint16_t>> values;
         std::vector<tKXFrameDebugItemOut> items;
         tKXFrameDebugItem item;
         while (reader.Next(item)) {
             uint16_t first = 0;
             CKXU16List rest;
             // Two item types are expected here, so whatever is not a shown-inputs item is read as
             // an input timing.
             const bool good = item.type == KX_FRAME_DEBUG_SHOWN_INPUTS
                                   ? KXReadFrameDebugShownInputs(item, first, rest)
                                   : KXReadFrameDebugInputTiming(item, first, rest);
             if (!good)
                 return false;
             values.push_back({first});
             for (size_t i = 0; i < rest.size(); ++i)
                 values.back().push_back(rest[i]);
             items.push_back({item.type, {}});
         }
         // The items get their values only now that every vector is complete. A reference taken
         // while push_back was still growing its vector would be left pointing at freed memory.
         for (size_t i = 0; i < items.size(); ++i)
             items[i].values = values[i];
         return KXWritePacketFrameDebugInfo(w, items);
     }},
    {"local player slot: player 1 disconnected", "00 01",
     [](ByteWriter& w) { return KXWritePacketLocalPlayerSlot(w, {0, 1}); },
     [](KXPayload p, ByteWriter& w) {
         _tKXPacketLocalPlayerSlot s;
         return KXReadPacketLocalPlayerSlot(p, s) && KXWritePacketLocalPlayerSlot(w, s);
     }},
    {"save response: failed, \"no\"", "01 00 02 00 6e 6f",
     [](ByteWriter& w) { return KXWritePacketSaveResponse(w, KX_SAVE_FAILED, "no"); },
     [](KXPayload p, ByteWriter& w) {
         _tKXPacketSaveResponse r;
         // The reader also returns true when the announced text is not all there, and reports that
         // in messageMissing, so a failure's row has to check both.
         return KXReadPacketSaveResponse(p, r) && !r.messageMissing &&
                KXWritePacketSaveResponse(w, r.result, r.message);
     }},
    {"save response: succeeded", "00 00 00 00",
     [](ByteWriter& w) { return KXWritePacketSaveResponse(w, KX_SAVE_SUCCEEDED, ""); },
     [](KXPayload p, ByteWriter& w) {
         _tKXPacketSaveResponse r;
         return KXReadPacketSaveResponse(p, r) && KXWritePacketSaveResponse(w, r.result, r.message);
     }},
};

// GoogleTest finds this overload by its argument's type and prints the case's name; without it a
// failure would show the struct as raw bytes.
void PrintTo(const GoldenCase& c, std::ostream* os)
{
    *os << c.name;
}

class PacketGolden : public ::testing::TestWithParam<GoldenCase> {};

// Runs once for each row of kGolden. Composing is checked first, then reading; the second half
// starts from the golden bytes and not from the composed ones, so each direction is judged on its
// own.
TEST_P(PacketGolden, ComposesAndReadsBack)
{
    const GoldenCase& c = GetParam();
    std::vector<uint8_t> composed;
    ByteWriter w(composed);
    ASSERT_TRUE(c.compose(w)) << c.name;
    // The row's text goes through Hex and back so that both sides are spelled alike, and a
    // mismatch prints as readable hex.
    EXPECT_EQ(ToHex(composed), ToHex(Hex(c.hex))) << c.name;

    const std::vector<uint8_t> golden = Hex(c.hex);
    std::vector<uint8_t> again;
    ByteWriter w2(again);
    ASSERT_TRUE(c.reparse(golden, w2)) << c.name;
    EXPECT_EQ(ToHex(again), ToHex(golden)) << c.name << ": every field read lands where it was written";
}

INSTANTIATE_TEST_SUITE_P(AllTypes, PacketGolden, ::testing::ValuesIn(kGolden));

// The shortest payload each reader takes: every shorter cut of it is refused with a log line.
struct ShortCase {
    const char* name;
    std::string hex;
    std::function<bool(KXPayload)> read;
    // False for a reader that turns down a short payload without a word; the log check is then
    // skipped, while the refusal itself is still required.
    bool logsRefusal = true;
};

// Each row must be minimal. If its last byte could be dropped and the reader still took the rest,
// the longest cut would be accepted and the test would fail. That is why the setup rows leave out
// the method text and the HUD update has a length of 0.
const ShortCase kShort[] = {
    {"ID", "05 00 02 03 00 01 03 00 01", [](KXPayload p) { tKXPacketID r; return KXReadPacketID(p, r); }},
    {"ping request", "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00", [](KXPayload p) { tKXPacketPing r; return KXReadPacketPing(p, r); }},
    {"ping reply", "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00",
     [](KXPayload p) { tKXPacketPing r; return KXReadPacketPing(p, r, KX_PACKET_PING_REPLY); }},
    {"RTP hello", "00 00 00 00 00 00 00 00 00 00 00 00", [](KXPayload p) { tKXPacketHelloRTP r; return KXReadPacketHelloRTP(p, r); }},
    {"video setup without method", "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00",
     [](KXPayload p) { tKXPacketVideoSetup r; return KXReadPacketVideoSetup(p, r); }},
    {"audio setup without method", "00 00 00 00 00 00",
     [](KXPayload p) { tKXPacketAudioSetup r; return KXReadPacketAudioSetup(p, r); }},
    {"video data, 6-byte header", "01 00 00 00 00 00",
     [](KXPayload p) { tKXPacketAVdata r; return KXReadPacketAVdata(p, r); }},
    {"audio data, 8-byte header", "01 00 00 00 01 00 02 00",
     [](KXPayload p) { tKXPacketAVdata r; return KXReadPacketAVdata(p, r, KX_PACKET_AUDIO); }},
    {"input setup", "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00", [](KXPayload p) { tKXPacketInputSetup r; return KXReadPacketInputSetup(p, r); }},
    {"input, joystick change", "11 00 01 00",
     [](KXPayload p) { tKXPacketInput r; return KXReadPacketInput(p, kNew, r); }},
    {"input, key with extras", "02 40 02 00 01 05 80 01 02 01 02",
     [](KXPayload p) { tKXPacketInput r; return KXReadPacketInput(p, kNew, r); }},
    {"input history, one record", "07 00 02 00 01 00",
     [](KXPayload p) { tKXPacketInputHistory r; return KXReadPacketInputHistory(p, r); }},
    {"game event", "02 00 01 01 68 69", [](KXPayload p) { tKXPacketGameEvent r; return KXReadPacketGameEvent(p, r); }},
    {"pause control", "01 01", [](KXPayload p) { tKXPacketPauseControl r; return KXReadPacketPauseControl(p, r); }},
    {"pause confirm", "01", [](KXPayload p) { _tKXPacketPauseConfirm r; return KXReadPacketPauseConfirm(p, r); }},
    {"save", "01 00 00 00 02 02 00 7b 7d", [](KXPayload p) { _tKXPacketSave r; return KXReadPacketSave(p, r); }},
    {"save response, success", "00",
     [](KXPayload p) { _tKXPacketSaveResponse r; return KXReadPacketSaveResponse(p, r); }},
    {"local player slot", "00 01",
     [](KXPayload p) { _tKXPacketLocalPlayerSlot r; return KXReadPacketLocalPlayerSlot(p, r); }},
    {"frame report", "00 00 00 00 00 00 00 00 00", [](KXPayload p) { _tKXPacketFrameReport r; return KXReadPacketFrameReport(p, r); }},
    {"HUD setup", "00 01 02 03 61 62 63",
     [](KXPayload p) { tKXPacketDataDisplaySetup r; return KXReadPacketDataDisplaySetup(p, r); }},
    {"HUD update", "00 00 00 00 00 00 00",
     [](KXPayload p) { tKXPacketDataDisplayUpdate r; return KXReadPacketDataDisplayUpdate(p, r); }},
    // A frame debug payload too short for an item is ignored quietly, as the server may send an empty one.
    {"frame debug, one item", "01 00 01 aa",
     [](KXPayload p) {
         // The payload announces one item of type 0 with one byte of data, aa, so each of the four
         // bytes is needed before Next can deliver it.
         CKXFrameDebugReader reader(p);
         tKXFrameDebugItem item;
         return reader.Next(item);
     },
     false},
};

void PrintTo(const ShortCase& c, std::ostream* os)
{
    *os << c.name;
}

class PacketShortPayload : public ::testing::TestWithParam<ShortCase> {};

// Tries the lengths from 0 up to one byte less than the full record, after making sure that the
// full record is accepted; without that first check a reader that refused everything would pass.
TEST_P(PacketShortPayload, RefusesEveryShorterCut)
{
    const ShortCase& c = GetParam();
    const std::vector<uint8_t> full = Hex(c.hex);
    EXPECT_TRUE(c.read(full)) << c.name << ": the whole record is read";
    CaptureDestination capture(LOG_LEVEL_WARNING);
    KXLogAddDestination(&capture);
    for (size_t length = 0; length < full.size(); ++length) {
        // The capture gathers lines over the whole loop, so each cut is judged by growth. A plain
        // test for any line would be satisfied by the refusal of the first cut.
        const size_t before = capture.Lines().size();
        // A copy of exactly that length, so ASan would see any read past it.
        const std::vector<uint8_t> cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(length));
        EXPECT_FALSE(c.read(cut)) << c.name << " cut to " << length << " bytes";
        if (c.logsRefusal) {
            EXPECT_GT(capture.Lines().size(), before) << c.name << " cut to " << length << " bytes logs why";
        }
    }
    // The log holds the address of a local object, which must be taken out before it is destroyed.
    // The loop uses EXPECT and not ASSERT, so a failed check cannot return early and skip this.
    KXLogRemoveDestination(&capture);
}

INSTANTIATE_TEST_SUITE_P(FixedRecords, PacketShortPayload, ::testing::ValuesIn(kShort));

// This reader wants an exact size and not a minimum: 29 bytes are refused just as 27 are. The 28
// zero bytes pass, so only the length is judged here.
TEST(PacketShortPayload, InputSetupMustBeExactly28Bytes)
{
    tKXPacketInputSetup setup;
    EXPECT_FALSE(KXReadPacketInputSetup(std::vector<uint8_t>(27), setup));
    EXPECT_TRUE(KXReadPacketInputSetup(std::vector<uint8_t>(28), setup));
    EXPECT_FALSE(KXReadPacketInputSetup(std::vector<uint8_t>(29), setup));
}

} // namespace
