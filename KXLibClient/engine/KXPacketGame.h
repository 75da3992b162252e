// The packets about the game session rather than its media: game events, pause control
// and confirmation, save requests and responses, local player slots and HUD data items.
//
// Views (std::string_view members) point into the payload they were read from and live
// only as long as it does. Every inner length is checked against the payload.
#pragma once

#include "engine/KXPacket.h"

#include <string_view>
#include <vector>

struct tKXPacketGameEvent {
    uint16_t length = 0; // of this chunk
    uint8_t final = 0;   // non-zero when this chunk completes the event
    uint8_t player = 0;
    std::string_view chunk;
};
inline constexpr size_t KX_PACKET_GAME_EVENT_HEAD = 4;
// The longest chunk one TCP packet carries.
inline constexpr size_t KX_GAME_EVENT_MAX_CHUNK = KX_TCP_MAX_PACKET - KX_NET_HEADER_SIZE - KX_PACKET_GAME_EVENT_HEAD;

bool KXReadPacketGameEvent(KXPayload payload, tKXPacketGameEvent& out);
bool KXWritePacketGameEvent(ByteWriter& writer, uint8_t player, bool final, std::string_view chunk);
// A whole event text cut into chunk payloads of at most KX_GAME_EVENT_MAX_CHUNK bytes,
// the last one final. An empty text gives one empty final chunk.
std::vector<std::vector<uint8_t>> KXComposeGameEventChunks(uint8_t player, std::string_view text);

struct tKXPacketPauseControl {
    uint8_t player = 0; // 0..3
    uint8_t pause = 0;  // 1 pause, 0 resume
};
inline constexpr size_t KX_PACKET_PAUSE_CONTROL_SIZE = 2;
bool KXReadPacketPauseControl(KXPayload payload, tKXPacketPauseControl& out);
bool KXWritePacketPauseControl(ByteWriter& writer, const tKXPacketPauseControl& control);

struct _tKXPacketPauseConfirm {
    uint8_t paused = 0; // non-zero when the server's game is paused
};
inline constexpr size_t KX_PACKET_PAUSE_CONFIRM_SIZE = 1;
bool KXReadPacketPauseConfirm(KXPayload payload, _tKXPacketPauseConfirm& out);
bool KXWritePacketPauseConfirm(ByteWriter& writer, const _tKXPacketPauseConfirm& confirm);

inline constexpr uint32_t KX_SAVE_KIND = 1;
struct _tKXPacketSave {
    uint32_t kind = KX_SAVE_KIND;
    uint8_t player = 0;
    uint16_t length = 0;
    std::string_view json;
};
inline constexpr size_t KX_PACKET_SAVE_HEAD = 7;
bool KXReadPacketSave(KXPayload payload, _tKXPacketSave& out);
// Refuses JSON longer than KX_SAVE_MAX_JSON (1407 bytes) and writes nothing then.
bool KXWritePacketSave(ByteWriter& writer, uint8_t player, std::string_view json);

enum eKXSaveResult : uint8_t {
    KX_SAVE_SUCCEEDED = 0,
    KX_SAVE_FAILED = 1, // a message follows
};
struct _tKXPacketSaveResponse {
    uint8_t result = KX_SAVE_SUCCEEDED; // any other value than 0 and 1 counts as a failure
    uint16_t length = 0;
    std::string_view message;
    // Result 1 whose payload does not hold the message it announces: the reader has
    // logged it, and the message is empty.
    bool messageMissing = false;
};
inline constexpr size_t KX_PACKET_SAVE_RESPONSE_HEAD = 4;
// Needs the result byte; the rest only for result 1.
bool KXReadPacketSaveResponse(KXPayload payload, _tKXPacketSaveResponse& out);
bool KXWritePacketSaveResponse(ByteWriter& writer, uint8_t result, std::string_view message);

struct _tKXPacketLocalPlayerSlot {
    uint8_t status = 0; // 0: the local player disconnected
    uint8_t player = 0;
};
inline constexpr size_t KX_PACKET_LOCAL_PLAYER_SLOT_SIZE = 2;
bool KXReadPacketLocalPlayerSlot(KXPayload payload, _tKXPacketLocalPlayerSlot& out);
bool KXWritePacketLocalPlayerSlot(ByteWriter& writer, const _tKXPacketLocalPlayerSlot& slot);

enum eKXDataDisplayType : uint8_t {
    KX_DATA_DISPLAY_STRING = 0,
    KX_DATA_DISPLAY_TIME_UP = 1,
    KX_DATA_DISPLAY_TIME_DOWN = 2,
    KX_DATA_DISPLAY_INTEGER = 3,
    KX_DATA_DISPLAY_IMAGE = 128,
};

struct tKXPacketDataDisplaySetup {
    int8_t player = 0;
    int8_t itemIndex = 0; // HUDItemIndexOnServer
    uint8_t itemType = KX_DATA_DISPLAY_STRING;
    uint8_t titleLength = 0; // unsigned: a 200-byte title is 200 bytes
    std::string_view title;
};
inline constexpr size_t KX_PACKET_DATA_DISPLAY_SETUP_HEAD = 4;
inline constexpr size_t KX_DATA_DISPLAY_MAX_TITLE = 255;
bool KXReadPacketDataDisplaySetup(KXPayload payload, tKXPacketDataDisplaySetup& out);
// The setup payload in a zero-filled block of title + 5 bytes (the spare last byte stays
// 0). A title of 255 bytes or more is cut to 255 and logged.
std::vector<uint8_t> malloctKXPacketDataDisplaySetup(int8_t player, int8_t itemIndex, uint8_t itemType,
                                                     std::string_view title);

enum eKXDataDisplayFlags : uint8_t {
    KX_DATA_DISPLAY_REMOVE = 0x01,
    KX_DATA_DISPLAY_FINAL = 0x02,
};

struct tKXPacketDataDisplayUpdate {
    uint8_t player = 0;
    uint8_t itemIndex = 0;
    uint8_t flags = 0;
    uint32_t value = 0; // milliseconds, a number, or for a string item the text length in its low byte
    KXPayload rest;     // what follows the 7-byte head: a string item's text
};
inline constexpr size_t KX_PACKET_DATA_DISPLAY_UPDATE_HEAD = 7;
bool KXReadPacketDataDisplayUpdate(KXPayload payload, tKXPacketDataDisplayUpdate& out);
// The text of a string item's update: the low byte of the value counts its bytes. False
// (logged) when the payload holds fewer.
bool KXReadDataDisplayText(const tKXPacketDataDisplayUpdate& update, std::string_view& text);
bool KXWritePacketDataDisplayUpdate(ByteWriter& writer, uint8_t player, uint8_t itemIndex, uint8_t flags,
                                    uint32_t value);
// A string item's update; refuses texts longer than 255 bytes.
bool KXWritePacketDataDisplayText(ByteWriter& writer, uint8_t player, uint8_t itemIndex, uint8_t flags,
                                  std::string_view text);
