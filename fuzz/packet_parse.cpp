// Every packet reader on arbitrary payloads, as a server or a broken peer can send them.
// Input: byte 0 picks the packet type, byte 1 the peer version, the rest is the payload.
// A payload a reader accepts is composed again and must read back to the same record.
#include "engine/KXInputHistory.h"
#include "engine/KXPacketConnection.h"
#include "engine/KXPacketGame.h"
#include "engine/KXPacketInput.h"
#include "engine/KXPacketMedia.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// Touches every byte a view claims, so a view past its payload shows under ASan.
uint32_t Touch(std::span<const uint8_t> bytes)
{
    uint32_t sum = 0;
    for (uint8_t b : bytes)
        sum += b;
    return sum;
}
// Text views take the same path as byte views. Reading chars through a uint8_t pointer is allowed
// because that type may alias any object.
uint32_t Touch(std::string_view text)
{
    return Touch(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

// Traps rather than using assert, so a broken rule still stops the run in a build with NDEBUG
// defined.
void Check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

// Volatile, so the compiler can't discard the sums and with them the reads in Touch. Callers write
// out the addition because C++20 deprecates compound assignment to a volatile.
volatile uint32_t g_sink;

// A refused payload is a valid outcome and ends the check. An accepted one must survive a write
// and a second read for the same peer version.
void ReadInput(KXPayload payload, const tKXLibraryVersion& version)
{
    tKXPacketInput input;
    if (!KXReadPacketInput(payload, version, input))
        return;
    std::vector<uint8_t> again;
    ByteWriter w(again);
    Check(KXWritePacketInput(w, input, version));
    tKXPacketInput back;
    Check(KXReadPacketInput(again, version, back));
    // The extra bit is masked out because what is written depends on the peer version: extras may
    // be dropped on the way. The input index has its own check below.
    Check((back.contents & ~KX_INPUT_EXTRA) == (input.contents & ~KX_INPUT_EXTRA));
    Check(back.keyCount == input.keyCount);
    // The index survives only if it was there at first and this version takes extras. An index
    // read for a version that doesn't take them must be gone after the round trip.
    Check(back.hasInputIndex == (input.hasInputIndex && KXPeerTakesInputExtras(version)));
    Check(std::memcmp(back.axes, input.axes, sizeof back.axes) == 0);
}

void ReadFrameDebug(KXPayload payload)
{
    CKXFrameDebugReader reader(payload);
    tKXFrameDebugItem item;
    unsigned items = 0;
    while (reader.Next(item)) {
        // Counts before comparing: with 2 items announced, a third successful Next makes this 3 <=
        // 2 and traps.
        Check(++items <= reader.AnnouncedItems());
        g_sink = g_sink + Touch(item.data);
        // Declared afresh for each item, so nothing carries over from the one before. For other
        // item types the list stays empty and the loop below reads just index 0.
        uint16_t first = 0;
        CKXU16List rest;
        if (item.type == KX_FRAME_DEBUG_SHOWN_INPUTS)
            KXReadFrameDebugShownInputs(item, first, rest);
        else if (item.type == KX_FRAME_DEBUG_INPUT_TIMING)
            KXReadFrameDebugInputTiming(item, first, rest);
        for (size_t i = 0; i <= rest.size(); ++i) // one past the end must read as 0
            g_sink = g_sink + rest[i];
        // A list of 3 is read at indexes 0 to 3, and index 3 must give 0.
        Check(rest[rest.size()] == 0);
    }
}

void ReadHistory(KXPayload payload, const tKXLibraryVersion& version)
{
    tKXPacketInputHistory history;
    if (!KXReadPacketInputHistory(payload, history))
        return;
    CKXInputHistoryIterator it(history);
    tKXInputHistoryRecord record;
    unsigned count = 0;
    CKXInputHistory rebuilt;
    while (it.Next(record)) {
        ++count;
        ReadInput(record.input, version);
        // Appends the same input bytes to a sender-side history, whose size must stay within the
        // limit after each append, however many records came in.
        rebuilt.Append(record.input);
        Check(rebuilt.Size() <= KX_INPUT_HISTORY_MAX_PAYLOAD);
    }
    // An iterator that stops early at a malformed record would leave this count short, so a
    // history that was accepted must hold as many readable records as it announces.
    Check(count == history.count);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const unsigned type = data[0] % KX_PACKET_TYPE_COUNT;
    // The first number is fixed and the byte's two halves give the others: 0x35 makes {2, 3, 5}.
    const tKXLibraryVersion version{2, static_cast<uint8_t>(data[1] >> 4), static_cast<uint8_t>(data[1] & 15)};
    // A copy of exactly the payload's size, so any read past it is caught.
    const std::vector<uint8_t> bytes(data + 2, data + size);
    const KXPayload payload(bytes);
    // One case runs per input and composes into this at most once, so out.size() is the length of
    // a single packet.
    std::vector<uint8_t> out;
    ByteWriter w(out);

    switch (type) {
    case KX_PACKET_ID: {
        tKXPacketID id;
        if (KXReadPacketID(payload, id))
            Check(KXWritePacketID(w, id) && out.size() == KX_PACKET_ID_SIZE);
        break;
    }
    case KX_PACKET_VIDEO_SETUP: {
        tKXPacketVideoSetup setup;
        if (KXReadPacketVideoSetup(payload, setup)) {
            g_sink = g_sink + Touch(setup.method);
            Check(KXWritePacketVideoSetup(w, setup.header, setup.method));
        }
        break;
    }
    case KX_PACKET_AUDIO_SETUP: {
        tKXPacketAudioSetup setup;
        if (KXReadPacketAudioSetup(payload, setup)) {
            g_sink = g_sink + Touch(setup.method);
            Check(KXWritePacketAudioSetup(w, setup.header, setup.method));
        }
        break;
    }
    case KX_PACKET_VIDEO:
    case KX_PACKET_AUDIO: {
        tKXPacketAVdata av;
        if (KXReadPacketAVdata(payload, av, static_cast<uint16_t>(type))) {
            g_sink = g_sink + Touch(av.data);
            // Header and data must account for the whole payload: with a 12-byte header, 40 bytes
            // leave 28 of data.
            Check(av.header.WireSize() + av.data.size() == payload.size());
        }
        break;
    }
    case KX_PACKET_INPUT_SETUP: {
        tKXPacketInputSetup setup;
        // The write comes first in the && chain because the later terms look at what it put in
        // out. The memcmp relies on the reader having refused a payload shorter than the record.
        if (KXReadPacketInputSetup(payload, setup))
            Check(KXWritePacketInputSetup(w, setup) && out.size() == KX_PACKET_INPUT_SETUP_SIZE &&
                  std::memcmp(out.data(), payload.data(), out.size()) == 0);
        break;
    }
    case KX_PACKET_INPUT:
        ReadInput(payload, version);
        break;
    case KX_PACKET_PING_REQ:
    case KX_PACKET_PING_REPLY: {
        tKXPacketPing ping;
        // Requests and replies alike are turned into a reply with fixed arguments; its size is
        // checked, not its contents.
        if (KXReadPacketPing(payload, ping, static_cast<uint16_t>(type)))
            Check(KXWritePacketPing(w, KXMakePingReply(ping, 1, 2, 3)) && out.size() == KX_PACKET_PING_SIZE);
        break;
    }
    case KX_PACKET_HELLO_RTP: {
        tKXPacketHelloRTP hello;
        if (KXReadPacketHelloRTP(payload, hello))
            Check(KXWritePacketHelloRTP(w, hello) && std::memcmp(out.data(), payload.data(), out.size()) == 0);
        break;
    }
    case KX_PACKET_GAME_EVENT: {
        tKXPacketGameEvent event;
        if (KXReadPacketGameEvent(payload, event)) {
            Check(event.chunk.size() == event.length);
            g_sink = g_sink + Touch(event.chunk);
        }
        break;
    }
    case KX_PACKET_PAUSE_CONTROL: {
        // Either answer is fine here: the read itself is the test.
        tKXPacketPauseControl control;
        KXReadPacketPauseControl(payload, control);
        break;
    }
    case KX_PACKET_DATA_DISPLAY_SETUP: {
        tKXPacketDataDisplaySetup setup;
        if (KXReadPacketDataDisplaySetup(payload, setup)) {
            g_sink = g_sink + Touch(setup.title);
            // Only the title is compared after the round trip.
            const std::vector<uint8_t> again =
                malloctKXPacketDataDisplaySetup(setup.player, setup.itemIndex, setup.itemType, setup.title);
            tKXPacketDataDisplaySetup back;
            Check(KXReadPacketDataDisplaySetup(again, back) && back.title == setup.title);
        }
        break;
    }
    case KX_PACKET_DATA_DISPLAY_UPDATE: {
        tKXPacketDataDisplayUpdate update;
        if (KXReadPacketDataDisplayUpdate(payload, update)) {
            std::string_view text;
            // An update that holds no readable text is no failure.
            if (KXReadDataDisplayText(update, text))
                g_sink = g_sink + Touch(text);
        }
        break;
    }
    case KX_PACKET_FRAME_REPORT: {
        _tKXPacketFrameReport report;
        KXReadPacketFrameReport(payload, report);
        break;
    }
    case KX_PACKET_INPUT_HISTORY:
        ReadHistory(payload, version);
        break;
    case KX_PACKET_SAVE: {
        _tKXPacketSave save;
        if (KXReadPacketSave(payload, save)) {
            g_sink = g_sink + Touch(save.json);
            // The writer must agree with the limit both ways: JSON of exactly KX_SAVE_MAX_JSON
            // bytes is written, one byte more is refused.
            Check(KXWritePacketSave(w, save.player, save.json) == (save.json.size() <= KX_SAVE_MAX_JSON));
        }
        break;
    }
    case KX_PACKET_PAUSE_CONFIRM: {
        _tKXPacketPauseConfirm confirm;
        KXReadPacketPauseConfirm(payload, confirm);
        break;
    }
    case KX_PACKET_FRAME_DEBUG_INFO:
        ReadFrameDebug(payload);
        break;
    case KX_PACKET_LOCAL_PLAYER_SLOT: {
        _tKXPacketLocalPlayerSlot slot;
        KXReadPacketLocalPlayerSlot(payload, slot);
        break;
    }
    case KX_PACKET_SAVE_RESPONSE: {
        _tKXPacketSaveResponse response;
        if (KXReadPacketSaveResponse(payload, response)) {
            // A message marked missing must be empty, but an empty one need not be marked missing.
            Check(!response.messageMissing || response.message.empty());
            g_sink = g_sink + Touch(response.message);
        }
        break;
    }
    default: // invalid, packet lost and client stats carry nothing to read
        break;
    }

    // The framing a TCP receiver and the RTP validation start from.
    ByteReader r(data, size);
    // Reads from byte 0 of the raw input, selector bytes included, whatever type was picked above.
    tKXNetHeader header;
    if (KXReadNetHeader(r, header))
        g_sink = g_sink + (KXTcpPayloadLengthAcceptable(header.length) ? 1u : 0u);
    return 0;
}
