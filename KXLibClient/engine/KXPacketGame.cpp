/*
 * Reads and writes the session packets, several of which end in a text whose length stands in the
 * head. Such a reader takes the head, checks it, then takes the text as a view into the payload,
 * with a separate log line for each of the two failures. Most readers fill a local record and hand
 * it over at the end, while the small fixed-size ones check the length and then write straight
 * into the caller's record. Long event texts are split into several payloads, and HUD item texts
 * travel behind an ordinary update.
 */
#include "engine/KXPacketGame.h"

#include "log/KXLog.h"

namespace {

// Advances the reader over the text without copying it. An empty view can mean either a zero
// length or a failed read, so callers must ask r.ok() afterwards to tell the two apart.
std::string_view TextView(ByteReader& r, size_t length)
{
    const uint8_t* text = nullptr;
    if (!r.view(text, length))
        return {};
    return {reinterpret_cast<const char*>(text), length};
}

} // namespace

bool KXReadPacketGameEvent(KXPayload payload, tKXPacketGameEvent& out)
{
    ByteReader r(payload.data(), payload.size());
    tKXPacketGameEvent event;
    r.u16(event.length);
    r.u8(event.final);
    r.u8(event.player);
    // The length is usable only once the whole head was read, so this check has to come before the
    // chunk is taken.
    if (!r.ok()) {
        KXLogShortPayload(KX_PACKET_GAME_EVENT, payload.size(), KX_PACKET_GAME_EVENT_HEAD);
        return false;
    }
    event.chunk = TextView(r, event.length);
    if (!r.ok()) {
        KXLogLine(LOG_LEVEL_WARNING, "KX_PACKET_GAME_EVENT chunk of %u bytes runs past the payload of %zu, dropped",
                  event.length, payload.size());
        return false;
    }
    out = event;
    return true;
}

bool KXWritePacketGameEvent(ByteWriter& writer, uint8_t player, bool final, std::string_view chunk)
{
    // The length field has 16 bits, so a longer chunk would be announced with a wrapped length:
    // 65537 would go out as 1. The check precedes the first write, so a refusal leaves the writer
    // untouched.
    if (chunk.size() > UINT16_MAX)
        return false;
    writer.u16(static_cast<uint16_t>(chunk.size()));
    writer.u8(final ? 1 : 0);
    writer.u8(player);
    return writer.bytes(chunk.data(), chunk.size());
}

std::vector<std::vector<uint8_t>> KXComposeGameEventChunks(uint8_t player, std::string_view text)
{
    std::vector<std::vector<uint8_t>> chunks;
    size_t at = 0;
    // The test stands at the end so that an empty text still makes one pass and yields its final
    // chunk.
    do {
        const std::string_view chunk = text.substr(at, KX_GAME_EVENT_MAX_CHUNK);
        // Advances before the final flag is computed below, so the flag tells whether this chunk
        // reaches the end of the text. A text of exactly the maximum gives one final chunk; one
        // byte more gives a full chunk that is not final and a final chunk of 1 byte.
        at += chunk.size();
        std::vector<uint8_t> payload;
        ByteWriter w(payload);
        KXWritePacketGameEvent(w, player, at >= text.size(), chunk);
        chunks.push_back(std::move(payload));
    } while (at < text.size());
    return chunks;
}

bool KXReadPacketPauseControl(KXPayload payload, tKXPacketPauseControl& out)
{
    if (payload.size() < KX_PACKET_PAUSE_CONTROL_SIZE) {
        KXLogShortPayload(KX_PACKET_PAUSE_CONTROL, payload.size(), KX_PACKET_PAUSE_CONTROL_SIZE);
        return false;
    }
    ByteReader r(payload.data(), payload.size());
    r.u8(out.player);
    return r.u8(out.pause);
}

bool KXWritePacketPauseControl(ByteWriter& writer, const tKXPacketPauseControl& control)
{
    writer.u8(control.player);
    return writer.u8(control.pause);
}

bool KXReadPacketPauseConfirm(KXPayload payload, _tKXPacketPauseConfirm& out)
{
    if (payload.size() < KX_PACKET_PAUSE_CONFIRM_SIZE) {
        KXLogShortPayload(KX_PACKET_PAUSE_CONFIRM, payload.size(), KX_PACKET_PAUSE_CONFIRM_SIZE);
        return false;
    }
    ByteReader r(payload.data(), payload.size());
    return r.u8(out.paused);
}

bool KXWritePacketPauseConfirm(ByteWriter& writer, const _tKXPacketPauseConfirm& confirm)
{
    return writer.u8(confirm.paused);
}

bool KXReadPacketSave(KXPayload payload, _tKXPacketSave& out)
{
    ByteReader r(payload.data(), payload.size());
    _tKXPacketSave save;
    // The head is 4 + 1 + 2 = 7 bytes. Any kind is accepted here and passed on in the record, so
    // telling kinds apart is up to the caller.
    r.u32(save.kind);
    r.u8(save.player);
    r.u16(save.length);
    if (!r.ok()) {
        KXLogShortPayload(KX_PACKET_SAVE, payload.size(), KX_PACKET_SAVE_HEAD);
        return false;
    }
    save.json = TextView(r, save.length);
    if (!r.ok()) {
        KXLogLine(LOG_LEVEL_WARNING, "KX_PACKET_SAVE JSON of %u bytes runs past the payload of %zu, dropped",
                  save.length, payload.size());
        return false;
    }
    out = save;
    return true;
}

bool KXWritePacketSave(ByteWriter& writer, uint8_t player, std::string_view json)
{
    // This limit is far below 65535, so the cast of the length below loses nothing.
    if (json.size() > KX_SAVE_MAX_JSON)
        return false;
    writer.u32(KX_SAVE_KIND);
    writer.u8(player);
    writer.u16(static_cast<uint16_t>(json.size()));
    return writer.bytes(json.data(), json.size());
}

bool KXReadPacketSaveResponse(KXPayload payload, _tKXPacketSaveResponse& out)
{
    ByteReader r(payload.data(), payload.size());
    _tKXPacketSaveResponse response;
    if (!r.u8(response.result)) {
        KXLogShortPayload(KX_PACKET_SAVE_RESPONSE, payload.size(), 1);
        return false;
    }
    // Only result 1 is followed by a message that gets read. For any other value the bytes behind
    // the result are ignored, and a payload of one byte is enough.
    if (response.result == KX_SAVE_FAILED) {
        r.skip(1);
        r.u16(response.length);
        response.message = TextView(r, response.length);
        // A missing message does not refuse the packet: the caller still learns that the save
        // failed, and messageMissing separates this case from a failure sent with an empty
        // message.
        if (!r.ok()) {
            KXLogLine(LOG_LEVEL_ERROR, "KX_PACKET_SAVE_RESPONSE too small for data stored within it!");
            response.message = {};
            response.messageMissing = true;
        }
    }
    out = response;
    return true;
}

bool KXWritePacketSaveResponse(ByteWriter& writer, uint8_t result, std::string_view message)
{
    if (message.size() > UINT16_MAX)
        return false;
    // The 4-byte head goes out for every result, including success, where the reader stops after
    // the first byte. The zero is the byte the reader skips before the length.
    writer.u8(result);
    writer.u8(0);
    writer.u16(static_cast<uint16_t>(message.size()));
    return writer.bytes(message.data(), message.size());
}

bool KXReadPacketLocalPlayerSlot(KXPayload payload, _tKXPacketLocalPlayerSlot& out)
{
    if (payload.size() < KX_PACKET_LOCAL_PLAYER_SLOT_SIZE) {
        KXLogShortPayload(KX_PACKET_LOCAL_PLAYER_SLOT, payload.size(), KX_PACKET_LOCAL_PLAYER_SLOT_SIZE);
        return false;
    }
    ByteReader r(payload.data(), payload.size());
    r.u8(out.status);
    return r.u8(out.player);
}

bool KXWritePacketLocalPlayerSlot(ByteWriter& writer, const _tKXPacketLocalPlayerSlot& slot)
{
    writer.u8(slot.status);
    return writer.u8(slot.player);
}

bool KXReadPacketDataDisplaySetup(KXPayload payload, tKXPacketDataDisplaySetup& out)
{
    ByteReader r(payload.data(), payload.size());
    tKXPacketDataDisplaySetup setup;
    // Player and item index are signed here but unsigned in an update, so the byte 0xFF reads as
    // -1 from a setup and as 255 from an update. Code that matches the two has to allow for that.
    r.i8(setup.player);
    r.i8(setup.itemIndex);
    r.u8(setup.itemType);
    r.u8(setup.titleLength);
    if (!r.ok()) {
        KXLogShortPayload(KX_PACKET_DATA_DISPLAY_SETUP, payload.size(), KX_PACKET_DATA_DISPLAY_SETUP_HEAD);
        return false;
    }
    setup.title = TextView(r, setup.titleLength);
    if (!r.ok()) {
        KXLogLine(LOG_LEVEL_WARNING,
                  "KX_PACKET_DATA_DISPLAY_SETUP title of %u bytes runs past the payload of %zu, dropped",
                  setup.titleLength, payload.size());
        return false;
    }
    out = setup;
    return true;
}

std::vector<uint8_t> malloctKXPacketDataDisplaySetup(int8_t player, int8_t itemIndex, uint8_t itemType,
                                                     std::string_view title)
{
    // The length travels in one byte, so 255 is the most it can state: a 300-byte title loses its
    // last 45 bytes. The log line passes the length explicitly because a string_view need not end
    // in a zero byte.
    if (title.size() >= KX_DATA_DISPLAY_MAX_TITLE) {
        KXLogLine(LOG_LEVEL_WARNING, "Title ('%.*s') is too long for HUD packet (%d characters)",
                  static_cast<int>(title.size()), title.data(), static_cast<int>(title.size()));
        title = title.substr(0, KX_DATA_DISPLAY_MAX_TITLE);
    }
    // A 10-byte title gives 4 + 10 + 1 = 15 bytes. The writer works inside this block of fixed
    // size, and the length byte does not count the spare zero at the end.
    std::vector<uint8_t> payload(KX_PACKET_DATA_DISPLAY_SETUP_HEAD + title.size() + 1, 0);
    ByteWriter w(payload.data(), payload.size());
    w.i8(player);
    w.i8(itemIndex);
    w.u8(itemType);
    w.u8(static_cast<uint8_t>(title.size()));
    w.bytes(title.data(), title.size());
    return payload;
}

bool KXReadPacketDataDisplayUpdate(KXPayload payload, tKXPacketDataDisplayUpdate& out)
{
    ByteReader r(payload.data(), payload.size());
    tKXPacketDataDisplayUpdate update;
    r.u8(update.player);
    r.u8(update.itemIndex);
    r.u8(update.flags);
    r.u32(update.value);
    if (!r.ok()) {
        KXLogShortPayload(KX_PACKET_DATA_DISPLAY_UPDATE, payload.size(), KX_PACKET_DATA_DISPLAY_UPDATE_HEAD);
        return false;
    }
    // An update does not say what type its item has, so the bytes after the head are kept
    // undecoded. A caller that knows the item is a string passes the record on to
    // KXReadDataDisplayText.
    update.rest = payload.subspan(r.position());
    out = update;
    return true;
}

bool KXReadDataDisplayText(const tKXPacketDataDisplayUpdate& update, std::string_view& text)
{
    // Only the low byte counts: a value of 0x00000105 announces 5 bytes of text.
    const size_t length = update.value & 0xFF;
    ByteReader r(update.rest.data(), update.rest.size());
    // The caller's view is assigned before the check, so a failure leaves it empty rather than
    // unchanged.
    text = TextView(r, length);
    if (!r.ok()) {
        KXLogLine(LOG_LEVEL_WARNING,
                  "KX_PACKET_DATA_DISPLAY_UPDATE text of %zu bytes runs past the payload (%zu left), dropped", length,
                  update.rest.size());
        return false;
    }
    return true;
}

bool KXWritePacketDataDisplayUpdate(ByteWriter& writer, uint8_t player, uint8_t itemIndex, uint8_t flags,
                                    uint32_t value)
{
    writer.u8(player);
    writer.u8(itemIndex);
    writer.u8(flags);
    return writer.u32(value);
}

bool KXWritePacketDataDisplayText(ByteWriter& writer, uint8_t player, uint8_t itemIndex, uint8_t flags,
                                  std::string_view text)
{
    // The reader takes the length from one byte, so a text of 256 bytes would be read back as
    // empty.
    if (text.size() > 255)
        return false;
    // The text length takes the place of the value, and the text must follow the head directly,
    // where the update reader's rest begins.
    KXWritePacketDataDisplayUpdate(writer, player, itemIndex, flags, static_cast<uint32_t>(text.size()));
    return writer.bytes(text.data(), text.size());
}
