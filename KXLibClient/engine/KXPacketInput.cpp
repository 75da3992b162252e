/*
 * Packs input records into payloads whose leading mask says which fields follow, and unpacks them
 * again. The peer's version shapes only the extra items at the end, so reader and writer both need
 * it. An input history is first checked as a whole and then walked record by record with the
 * iterator, which yields each record's input bytes undecoded. The input setup is a plain
 * fixed-size record.
 */
#include "engine/KXPacketInput.h"

#include "log/KXLog.h"

namespace {

enum eKXInputItemType : uint8_t {
    KX_INPUT_ITEM_KEY = 0,
    KX_INPUT_ITEM_INPUT_INDEX = 1,
};

constexpr size_t kInputItemSize = 4;
// Bits 6 and 15. The writer clears them and the reader refuses them, so a written record is not
// rejected because of stray bits in its mask.
constexpr uint16_t kUnknownContents = 0x0040 | 0x8000;

// Items are always 4 bytes: the key item declares a size of 1 yet carries 2 data bytes,
// so the size byte is written as the peers expect and never trusted on reading.
void WriteKeyItem(ByteWriter& w, const tKXInputKeyItem& key)
{
    w.u8(KX_INPUT_ITEM_KEY);
    w.u8(1);
    w.u8(static_cast<uint8_t>(key.keyCode & 0xFF));
    // The key code keeps 15 bits and the top bit tells press from release. Key 65 pressed becomes
    // the bytes 0x00 0x01 0x41 0x80; released, the last byte is 0x00.
    w.u8(static_cast<uint8_t>(((key.keyCode >> 8) & 0x7F) | (key.pressed ? 0x80 : 0)));
}

// Takes exactly four bytes whatever the type, so after an unknown item the reader already stands
// at the next one. Items add to the record being built; false makes the caller drop the whole
// packet.
bool ReadExtraItem(ByteReader& r, tKXPacketInput& input)
{
    uint8_t type = 0;
    uint8_t declaredSize = 0;
    uint8_t low = 0;
    uint8_t high = 0;
    if (!r.u8(type) || !r.u8(declaredSize) || !r.u8(low) || !r.u8(high))
        return false;
    if (type == KX_INPUT_ITEM_KEY) {
        // Keeps the index inside the keys array, which has room for 8; a ninth key item refuses
        // the packet instead of being left out.
        if (input.keyCount >= KX_INPUT_MAX_KEY_ITEMS) {
            KXLogLine(LOG_LEVEL_WARNING, "KX_PACKET_INPUT carries more than %u key items, dropped",
                      KX_INPUT_MAX_KEY_ITEMS);
            return false;
        }
        tKXInputKeyItem& key = input.keys[input.keyCount++];
        // Reverses WriteKeyItem: low 0x41 and high 0x80 give key 65, pressed.
        key.keyCode = static_cast<uint16_t>(low | ((high & 0x7F) << 8));
        key.pressed = high & 0x80;
    } else if (type == KX_INPUT_ITEM_INPUT_INDEX) {
        // If several index items arrive, the last one stands. The low byte comes first, so 0x34
        // 0x12 gives 0x1234.
        input.hasInputIndex = true;
        input.inputIndex = static_cast<uint16_t>(low | (high << 8));
    }
    return true;
}

} // namespace

int tKXPacketInput::Player() const
{
    // With several player bits set the lowest wins: contents 0x000C gives player 2.
    for (int player = 0; player < 4; ++player)
        if (contents & (1u << player))
            return player;
    return -1;
}

bool KXWritePacketInput(ByteWriter& writer, const tKXPacketInput& input, const tKXLibraryVersion& peer)
{
    // Checked before the first write, since the loop below would otherwise read beyond the keys
    // array.
    if (input.keyCount > KX_INPUT_MAX_KEY_ITEMS)
        return false;
    const bool extras = KXPeerTakesInputExtras(peer);
    // The index item counts only if the peer takes it. Two keys and an index make 3 items for a
    // newer peer and 2 for an older one.
    const unsigned itemCount = input.keyCount + ((extras && input.hasInputIndex) ? 1u : 0u);
    // The extra bit is derived from the items really written, not taken from the caller: contents
    // 0x4010 without any items goes out as 0x0010. A set bit with nothing behind it would mislead
    // the reader.
    uint16_t contents = static_cast<uint16_t>(input.contents & ~(KX_INPUT_EXTRA | kUnknownContents));
    if (itemCount)
        contents |= KX_INPUT_EXTRA;

    writer.u16(contents);
    if (contents & KX_INPUT_JOYSTICK_0)
        writer.u16(input.joystick[0]);
    if (contents & KX_INPUT_JOYSTICK_1)
        writer.u16(input.joystick[1]);
    if (contents & KX_INPUT_ANALOGUE_BUTTONS)
        writer.u16(input.analogueButtons);
    // Axis n belongs to bit 0x0100 << n, so axis 2 is sent when 0x0400 is set. Values of axes
    // whose bit is clear are not sent.
    for (unsigned axis = 0; axis < KX_INPUT_AXES; ++axis)
        if (contents & (KX_INPUT_ANALOGUE_0 << axis))
            writer.i16(input.axes[axis]);
    if (itemCount) {
        if (extras)
            writer.u8(static_cast<uint8_t>(itemCount));
        for (unsigned i = 0; i < input.keyCount; ++i)
            WriteKeyItem(writer, input.keys[i]);
        if (extras && input.hasInputIndex) {
            writer.u8(KX_INPUT_ITEM_INPUT_INDEX);
            writer.u8(2);
            writer.u16(input.inputIndex);
        }
    }
    return writer.ok();
}

bool KXReadPacketInput(KXPayload payload, const tKXLibraryVersion& sender, tKXPacketInput& out)
{
    ByteReader r(payload.data(), payload.size());
    tKXPacketInput input;
    if (!r.u16(input.contents)) {
        KXLogShortPayload(KX_PACKET_INPUT, payload.size(), 2);
        return false;
    }
    // The size of an unknown item is not known either, so the position of whatever follows it
    // could not be determined.
    if (input.contents & kUnknownContents) {
        KXLogLine(LOG_LEVEL_WARNING, "KX_PACKET_INPUT contents 0x%04x announce an unknown item, dropped",
                  input.contents);
        return false;
    }
    if (input.contents & KX_INPUT_JOYSTICK_0)
        r.u16(input.joystick[0]);
    if (input.contents & KX_INPUT_JOYSTICK_1)
        r.u16(input.joystick[1]);
    if (input.contents & KX_INPUT_ANALOGUE_BUTTONS)
        r.u16(input.analogueButtons);
    for (unsigned axis = 0; axis < KX_INPUT_AXES; ++axis)
        if (input.contents & (KX_INPUT_ANALOGUE_0 << axis))
            r.i16(input.axes[axis]);
    // One check covers all the optional fields read above, and it must pass before the remaining
    // bytes are taken for extra items.
    if (!r.ok()) {
        KXLogLine(LOG_LEVEL_WARNING, "KX_PACKET_INPUT of %zu bytes is too short for its contents 0x%04x, dropped",
                  payload.size(), input.contents);
        return false;
    }

    if (input.contents & KX_INPUT_EXTRA) {
        size_t items = 0;
        if (KXPeerTakesInputExtras(sender)) {
            uint8_t count = 0;
            r.u8(count);
            items = count;
        } else if (r.remaining() % kInputItemSize == 0) {
            items = r.remaining() / kInputItemSize; // no count byte: the items fill the rest
        } else {
            r.fail();
        }
        // Checks the announced count before any item is read: 3 items need 12 bytes, so with 11
        // left, 11 / 4 = 2 and the packet is refused. Bytes beyond the counted items are ignored.
        if (r.ok() && items > r.remaining() / kInputItemSize)
            r.fail();
        if (!r.ok()) {
            KXLogLine(LOG_LEVEL_WARNING, "KX_PACKET_INPUT of %zu bytes does not hold its extra items, dropped",
                      payload.size());
            return false;
        }
        for (size_t i = 0; i < items; ++i)
            if (!ReadExtraItem(r, input))
                return false;
    }
    out = input;
    return true;
}

// Steps over each record by its 4-byte head and stated length without decoding the input inside.
// Two records with 2-byte inputs fill 12 bytes; a thirteenth byte would start a third record and
// refuse the whole history.
bool KXReadPacketInputHistory(KXPayload payload, tKXPacketInputHistory& out)
{
    ByteReader r(payload.data(), payload.size());
    unsigned count = 0;
    while (!r.atEnd()) {
        uint16_t sequence = 0;
        uint16_t length = 0;
        if (!r.u16(sequence) || !r.u16(length) || !r.skip(length)) {
            KXLogLine(LOG_LEVEL_WARNING,
                      "KX_PACKET_INPUT_HISTORY record %u runs past the payload of %zu bytes, dropped", count,
                      payload.size());
            return false;
        }
        ++count;
    }
    // Only an empty payload gets here with a count of 0, since a damaged first record has already
    // returned false.
    if (count == 0) {
        KXLogShortPayload(KX_PACKET_INPUT_HISTORY, payload.size(), KX_INPUT_HISTORY_RECORD_HEAD);
        return false;
    }
    out.records = payload;
    out.count = count;
    return true;
}

// Each call moves on by one record, so a second walk needs a new iterator. In an accepted history
// false means the end; a record with an empty input still returns true.
bool CKXInputHistoryIterator::Next(tKXInputHistoryRecord& record)
{
    uint16_t length = 0;
    const uint8_t* input = nullptr;
    if (m_reader.atEnd() || !m_reader.u16(record.sequence) || !m_reader.u16(length) || !m_reader.view(input, length))
        return false;
    record.input = {input, length};
    return true;
}

bool KXReadPacketInputSetup(KXPayload payload, tKXPacketInputSetup& out)
{
    // The fields add up to 2 + 2 + 6 + 12 + 2 + 2 + 1 + 1 = 28 bytes. A field added to the setup
    // must change this size, the reader and the writer together.
    if (payload.size() != KX_PACKET_INPUT_SETUP_SIZE) {
        KXLogLine(LOG_LEVEL_WARNING, "KX_PACKET_INPUT_SETUP payload of %zu bytes is not the %zu-byte setup, ignored",
                  payload.size(), KX_PACKET_INPUT_SETUP_SIZE);
        return false;
    }
    ByteReader r(payload.data(), payload.size());
    tKXPacketInputSetup setup;
    r.u16(setup.controlTypes);
    r.u16(setup.controlStyle);
    for (uint16_t& mask : setup.joystickMask)
        r.u16(mask);
    for (uint16_t& speed : setup.analogueRelativeSpeed)
        r.u16(speed);
    r.u16(setup.analogueButtonMask);
    r.u16(setup.flags);
    r.u8(setup.maxPlayers);
    if (!r.u8(setup.cursorType))
        return false;
    out = setup;
    return true;
}

bool KXWritePacketInputSetup(ByteWriter& writer, const tKXPacketInputSetup& setup)
{
    writer.u16(setup.controlTypes);
    writer.u16(setup.controlStyle);
    for (uint16_t mask : setup.joystickMask)
        writer.u16(mask);
    for (uint16_t speed : setup.analogueRelativeSpeed)
        writer.u16(speed);
    writer.u16(setup.analogueButtonMask);
    writer.u16(setup.flags);
    writer.u8(setup.maxPlayers);
    return writer.u8(setup.cursorType);
}
