// The engine's handling of whatever a peer sends on its TCP connection: each packet as the
// network thread hands it over (pings are answered there) and as the engine thread
// dispatches it to its type's handler. Input: a 2-byte type, then the payload.
#include "coder/Decoder.h"
#include "engine/KXEngine.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace {

class FuzzEngine : public CKXEngine {
public:
    FuzzEngine() { SetEntityType(KX_ENTITY_CLIENT); }
    ~FuzzEngine() override
    {
        StopThread();
        DisconnectAllConnections();
    }
    CRTPSession* GetRTPSession(tEngineConnectInfo*) override { return nullptr; }
    void addRTPDestination(uint32_t, tEngineConnectInfo*) override {}
    uint16_t getRTPPort(CKXConnection*) override { return 0; }
    std::unique_ptr<CCoder> createCoder() override { return std::make_unique<CDecoder>(); }
    void processRTPThread() override {}
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2 || size - 2 > KX_TCP_MAX_PAYLOAD)
        return 0;
    const tKXNetHeader header{static_cast<uint16_t>(data[0] | data[1] << 8), static_cast<uint32_t>(size - 2)};
    const KXPayload payload(data + 2, size - 2);

    // A fresh engine each time: what the connection queues (a ping reply) goes with it.
    FuzzEngine engine;
    auto record = engine.AddConnection(
        std::make_shared<tEngineConnectInfo>(std::make_unique<CKXConnection>(), KX_ENTITY_GAME_SERVER));
    engine.OnReceivePacket(record->Connection(), header, payload);
    engine.ProcessReceivePacket(record->Connection(), header, payload, 0);
    return 0;
}
