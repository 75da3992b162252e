// What a game server can make of the engine client's audio path: a sequence of audio
// setups (any method string, so any audio decoder the client runs, CELT included) and
// audio packets, handled one after the other as the engine thread dispatches them, with
// an audio target that reads every block it is given.
//
// Input: records of {kind byte, 2-byte little-endian length, that many payload bytes};
// the kind's low bit picks setup or packet, a short last record takes what is left.
#include "PacketRecords.h"

#include "coder/AudioBuffer.h"
#include "engine/KXEngineClient.h"
#include "osa/KXAudioBase.h"

#include <cstddef>
#include <cstdint>

namespace {

class ReadingAudioTarget : public CKXAudioBase {
public:
    ReadingAudioTarget() : CKXAudioBase(false) {}
    void Stop() override {}
    size_t sum = 0;

protected:
    bool StreamAudioBody(int stream, const CAudioBuffer* block) override
    {
        // Every byte the block claims is read, so an overread shows.
        const uint8_t* bytes = block->GetData();
        for (size_t i = 0; bytes && i < block->GetLength(); ++i)
            sum += bytes[i];
        sum += static_cast<size_t>(stream + block->GetInfo().channels);
        return true;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ReadingAudioTarget target;
    CKXEngineClient client;
    client.SetAudioTarget(&target);
    auto record = client.AddConnection(
        std::make_shared<tEngineConnectInfo>(std::make_unique<CKXConnection>(), KX_ENTITY_GAME_SERVER));
    uint32_t time = 0;
    ForEachPacketRecord(data, size, [&](uint8_t selector, const uint8_t* payload, size_t length) {
        const uint16_t type = (selector & 1) ? KX_PACKET_AUDIO : KX_PACKET_AUDIO_SETUP;
        const tKXNetHeader header{type, static_cast<uint32_t>(length)};
        client.ProcessReceivePacket(record->Connection(), header, KXPayload(payload, length), time += 5);
    });
    client.SetAudioTarget(nullptr);
    return 0;
}
