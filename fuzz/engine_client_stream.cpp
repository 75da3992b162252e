// What a game server can make of the engine client's receive paths: a sequence of video
// setups, video packets, HUD setups and updates, ID and input setup packets, frame debug
// items, pause confirmations and save responses, handled one after the other as the
// engine thread dispatches them, with a video target that reads every picture it is
// given; then each presented frame's steps and a diagnostics report over what is left.
//
// Input: records of {kind byte, 2-byte little-endian length, that many payload bytes};
// the kind picks the packet type, a short last record takes what is left.
#include "PacketRecords.h"

#include "engine/KXEngineClient.h"
#include "engine/KXInputBase.h"
#include "engine/KXReportingBase.h"

#include <cstddef>
#include <cstdint>

namespace {

const uint16_t kTypes[] = {KX_PACKET_VIDEO_SETUP,        KX_PACKET_VIDEO,           KX_PACKET_DATA_DISPLAY_SETUP,
                           KX_PACKET_DATA_DISPLAY_UPDATE, KX_PACKET_ID,              KX_PACKET_INPUT_SETUP,
                           KX_PACKET_FRAME_DEBUG_INFO,    KX_PACKET_PAUSE_CONFIRM,   KX_PACKET_SAVE_RESPONSE};

class QuietInputTarget : public CKXInputBase {
public:
    QuietInputTarget() : CKXInputBase(nullptr) {}
    void DispatchMappable(int, uint32_t, bool) override {}
    void DispatchMappable(int, uint32_t, float, bool) override {}
    void DispatchMappedSingle(int, uint32_t, float, bool) override {}
};

void IgnoreSaveResult(bool, const std::wstring&) {}

class ReadingTarget : public CKXDisplayBase {
public:
    void DrawScreen(CVideoBuffer* picture, const FRAME_TYPE&) override
    {
        // Every byte the picture claims is read, so an overread shows.
        const uint8_t* bytes = picture->GetData();
        for (size_t i = 0; bytes && i < picture->GetLength(); ++i)
            sum += bytes[i];
        if (CKXDataDisplay* hud = FindDataDisplay(0))
            for (int i = 0; i < hud->GetDataDisplayCount(); ++i)
                sum += hud->GetDataDisplayItemLabel(HUDItemIndexOnScreen(i)).size();
    }
    bool WasVideoReceived() override { return sum != 0; }
    size_t sum = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ReadingTarget target;
    QuietInputTarget input;
    CKXReportingBase reporting(nullptr);
    CKXEngineClient client;
    client.SetVideoTarget(&target);
    client.SetInputTarget(&input);
    client.SetReportingTarget(&reporting);
    client.ClientTakeOverPauseControl();
    client.SetSaveResultCallback(&IgnoreSaveResult);
    auto record = client.AddConnection(
        std::make_shared<tEngineConnectInfo>(std::make_unique<CKXConnection>(), KX_ENTITY_GAME_SERVER));
    uint32_t time = 0;
    ForEachPacketRecord(data, size, [&](uint8_t selector, const uint8_t* payload, size_t length) {
        const uint16_t type = kTypes[selector % (sizeof kTypes / sizeof kTypes[0])];
        const tKXNetHeader header{type, static_cast<uint32_t>(length)};
        client.ProcessReceivePacket(record->Connection(), header, KXPayload(payload, length), time += 16);
    });
    client.ProcessVideoFlush(0);
    client.ProcessVideoStalled();
    client.SyncHUDDataWithDisplay();
    for (uint16_t frame = 0; frame < 4; ++frame)
        client.RecordFrameEventTime(frame, GL_BUFFER_SWAP, time += 16);
    target.sum += client.DiagGetJSON().size();
    client.SetReportingTarget(nullptr);
    client.SetInputTarget(nullptr);
    return 0;
}
