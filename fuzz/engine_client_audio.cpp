// What a game server can make of the engine client's audio path: a sequence of audio
// setups (any method string, so any audio decoder the client runs, CELT included) and
// audio packets, handled one after the other as the engine thread dispatches them, with
// an audio target that reads every block it is given.
//
// Input: records of {kind byte, 2-byte little-endian length, that many payload bytes};
// the kind's low bit picks setup or packet, a short last record takes what is left.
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
    size_t at = 0;
    uint32_t time = 0;
    while (at < size) {
        const uint16_t type = (data[at] & 1) ? KX_PACKET_AUDIO : KX_PACKET_AUDIO_SETUP;
        size_t length = at + 2 < size ? (data[at + 1] | data[at + 2] << 8) : 0;
        at += 3;
        if (at > size)
            break;
        if (length > size - at)
            length = size - at;
        if (length > KX_TCP_MAX_PAYLOAD)
            length = KX_TCP_MAX_PAYLOAD;
        const tKXNetHeader header{type, static_cast<uint32_t>(length)};
        client.ProcessReceivePacket(record->Connection(), header, KXPayload(data + at, length), time += 5);
        at += length;
    }
    client.SetAudioTarget(nullptr);
    return 0;
}
