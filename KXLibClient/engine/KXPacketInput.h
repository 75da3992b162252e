// The input packets: the server's input setup, one input change (KX_PACKET_INPUT) and
// the input history that carries the latest changes over RTP. The client composes input
// and reads the setup; the server half reads input and history and composes the setup.
#pragma once

#include "engine/KXPacket.h"

// The contents mask at the front of every input payload; the items it announces follow
// in the order of its bits.
enum eKXInputContents : uint16_t {
    KX_INPUT_PLAYER_MASK = 0x000F, // 1 << player, players 0..3
    KX_INPUT_JOYSTICK_0 = 0x0010,  // uint16 digital state of stick 0
    KX_INPUT_JOYSTICK_1 = 0x0020,  // uint16 digital state of stick 1
    KX_INPUT_ANALOGUE_BUTTONS = 0x0080,
    KX_INPUT_ANALOGUE_0 = 0x0100, // int16 value per set bit, axis 0 first
    KX_INPUT_ANALOGUE_MASK = 0x3F00,
    KX_INPUT_EXTRA = 0x4000, // extra items follow the announced items
};

// Digital joystick and button bits. The engine fixes only these; the input map chooses the rest.
enum eKXDigitalJoystick : uint16_t {
    KX_JOY_UP = 0x0001,
    KX_JOY_DOWN = 0x0002,
    KX_JOY_LEFT = 0x0004,
    KX_JOY_RIGHT = 0x0008,
    KX_JOY_START = 0x2000,
    KX_JOY_COIN = 0x4000,
};

inline constexpr unsigned KX_INPUT_AXES = 6;
inline constexpr unsigned KX_INPUT_MAX_KEY_ITEMS = 8;

struct tKXInputKeyItem {
    uint16_t keyCode = 0; // eKXKeyCode, 0..107
    bool pressed = false;
};

// One input payload as a record. Writing sets KX_INPUT_EXTRA in the contents itself,
// from the extras the peer's version takes.
struct tKXPacketInput {
    uint16_t contents = 0;
    uint16_t joystick[2] = {};
    uint16_t analogueButtons = 0;
    int16_t axes[KX_INPUT_AXES] = {};
    uint8_t keyCount = 0;
    tKXInputKeyItem keys[KX_INPUT_MAX_KEY_ITEMS];
    bool hasInputIndex = false;
    uint16_t inputIndex = 0;

    int Player() const; // the lowest player bit, -1 when none is set
};

// The longest payload a record can make.
inline constexpr size_t KX_PACKET_INPUT_MAX_SIZE = 2 + 2 * 2 + 2 + 2 * KX_INPUT_AXES + 1 + 4 * (KX_INPUT_MAX_KEY_ITEMS + 1);

// To a peer of 2.1.2 and later the extras are a count byte and then key items and the
// input-index item; to an older one only key items go, without the count byte.
bool KXWritePacketInput(ByteWriter& writer, const tKXPacketInput& input, const tKXLibraryVersion& peer);
// The sender's version says whether a count byte precedes the extras. Unknown extra item
// types are skipped; contents bits 6 and 15, which announce no known item, are refused.
bool KXReadPacketInput(KXPayload payload, const tKXLibraryVersion& sender, tKXPacketInput& out);

// One record of an input history: the sender's sequence number and a whole input payload.
struct tKXInputHistoryRecord {
    uint16_t sequence = 0;
    KXPayload input;
};
inline constexpr size_t KX_INPUT_HISTORY_RECORD_HEAD = 4;

// A history payload whose records were all checked to fill it exactly.
struct tKXPacketInputHistory {
    KXPayload records;
    unsigned count = 0;
};
bool KXReadPacketInputHistory(KXPayload payload, tKXPacketInputHistory& out);

// Walks the records of a history that KXReadPacketInputHistory accepted, oldest first.
class CKXInputHistoryIterator {
public:
    explicit CKXInputHistoryIterator(const tKXPacketInputHistory& history)
        : m_reader(history.records.data(), history.records.size())
    {
    }
    bool Next(tKXInputHistoryRecord& record);

private:
    ByteReader m_reader;
};

struct tKXPacketInputSetup {
    uint16_t controlTypes = 0; // bit set
    uint16_t controlStyle = 0;
    uint16_t joystickMask[3] = {};
    uint16_t analogueRelativeSpeed[KX_INPUT_AXES] = {};
    uint16_t analogueButtonMask = 0;
    uint16_t flags = 0;
    uint8_t maxPlayers = 0;
    uint8_t cursorType = 0;
};
inline constexpr size_t KX_PACKET_INPUT_SETUP_SIZE = 28;

// Any length but 28 is refused.
bool KXReadPacketInputSetup(KXPayload payload, tKXPacketInputSetup& out);
bool KXWritePacketInputSetup(ByteWriter& writer, const tKXPacketInputSetup& setup);
