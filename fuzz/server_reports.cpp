// What the engine client gathers from the game server's reports: game-event chunks joined
// per player, and frame debug items that time inputs and name the frames showing them,
// which feed the input timing and the reporting target's acknowledgements. Input: one
// selector byte (even: a game-event chunk, odd: a frame debug payload), then the payload;
// state carries over from one input to the next, as it does over a session.
#include "coder/Decoder.h"
#include "engine/FrameTimingTracker.h"
#include "engine/KXEngine.h"
#include "engine/KXGameEventGatherer.h"
#include "engine/KXInputSender.h"
#include "engine/KXReportingBase.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace {

class FuzzClient : public CKXEngine, public CKXInputSender {
public:
    FuzzClient() : CKXInputSender(static_cast<CKXEngine&>(*this)) { SetEntityType(KX_ENTITY_CLIENT); }
    ~FuzzClient() override
    {
        StopThread();
        DisconnectAllConnections();
    }
    CRTPSession* GetRTPSession(tEngineConnectInfo*) override { return nullptr; }
    void addRTPDestination(uint32_t, tEngineConnectInfo*) override {}
    uint16_t getRTPPort(CKXConnection*) override { return 0; }
    std::unique_ptr<CCoder> createCoder() override { return std::make_unique<CDecoder>(); }
    void processRTPThread() override {}
    int GetMaxPlayers() const override { return 1; }

    CKXReportingBase reporting{nullptr};
    FrameTimingTracker frames;

protected:
    void OnInputIndexesShown(uint16_t frame, const std::set<uint16_t>& indexes) override
    {
        reporting.ReportReceivedInputIndexes(frame, indexes);
        reporting.ClearDataForFrameIndex(frame);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static FuzzClient client;
    static CKXGameEventGatherer gatherer;
    if (size < 1 || size - 1 > KX_TCP_MAX_PAYLOAD)
        return 0;
    const KXPayload payload(data + 1, size - 1);
    if (data[0] % 2 == 0) {
        int player = -1;
        std::string text;
        if (gatherer.AddChunk(payload, player, text) == CKXGameEventGatherer::GAME_EVENT_COMPLETE)
            client.reporting.ReportGameEvent(player, text);
        while (client.reporting.RetrieveEvent(player, text)) {
        }
    } else {
        client.frames.RecordFramePacketArrival(data[0], 1000 + data[0], 1000 + data[0]);
        client.GetInputTimingTracker().recordEventTime(data[0], MESSAGE_GENERATED, 2000);
        client.ProcessFrameDebugInfo(payload, data[0] % 4 == 1 ? &client.frames : nullptr);
    }
    return 0;
}
