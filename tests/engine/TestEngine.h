// A whole engine for tests, an edition without RTP: it records the RTP port a server's ID
// asked for, counts its loop passes, and can hold its engine thread inside a command. With
// it, a connection to a raw loopback peer on the server address.
#pragma once

#include "TcpTestPeer.h"
#include "coder/Decoder.h"
#include "engine/KXEngine.h"
#include "osa/OSAEvent.h"
#include "support/TestSupport.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace kxtest {

class TestEngine : public CKXEngine {
public:
    TestEngine() { SetEntityType(KX_ENTITY_CLIENT); }
    ~TestEngine() override
    {
        Release();
        StopThread();
        DisconnectAllConnections();
    }

    CRTPSession* GetRTPSession(tEngineConnectInfo*) override { return nullptr; }
    void addRTPDestination(uint32_t, tEngineConnectInfo*) override {}
    uint16_t getRTPPort(CKXConnection*) override { return rtpPort; }
    std::unique_ptr<CCoder> createCoder() override { return std::make_unique<CDecoder>(); }
    void processRTPThread() override { ++rtpPasses; }
    void ProcessEngineIdle() override { ++idlePasses; }
    bool ClientOpenRTP(tEngineConnectInfo*, uint16_t port) override
    {
        openedPort = port;
        return openSucceeds;
    }
    // engine thread: the held command.
    int ProcessVideoStalled() override
    {
        held = true;
        gate.WaitEvent(10000); // bounded, so a failing test cannot hang the suite
        return 7;
    }
    int ProcessVideoFlush(uint32_t) override
    {
        ++flushes;
        return 0;
    }

    // Holds the engine thread inside a command until Release.
    void Hold() { QueueEngineCommand(std::make_unique<CKXEngineCmd>(CMD_VIDEOSTALLED, nullptr)); }
    void Release() { gate.SetEvent(); }

    uint16_t rtpPort = 0;
    bool openSucceeds = true;
    std::atomic<int> openedPort{-1};
    std::atomic<int> rtpPasses{0};
    std::atomic<int> idlePasses{0};
    std::atomic<int> flushes{0};
    std::atomic<bool> held{false};
    COSAEvent gate;
};

// A record for an outgoing connection to a peer accepted on the server address. The
// connection's receiver and status sink are the engine; it is opened, not waited for.
struct PeerLink {
    TcpListener listener;
    TcpPeer peer;
    std::shared_ptr<tEngineConnectInfo> record;

    PeerLink(CKXEngine& engine, int peerType = KX_ENTITY_GAME_SERVER)
    {
        auto connection = std::make_unique<CKXConnection>();
        connection->SetupConnection(KX_CONN_OUT, KX_PROTOCOL_STREAM, kServerAddress,
                                    std::to_string(listener.port()).c_str());
        connection->SetReceiver(&engine);
        connection->SetStatusSink(&engine);
        record = engine.AddConnection(std::make_shared<tEngineConnectInfo>(std::move(connection), peerType));
    }
    // Opens the connection and accepts it; false when the peer did not come.
    bool Open()
    {
        if (!record->connection->Open())
            return false;
        peer = listener.Accept();
        return peer.valid();
    }
    CKXConnection* Connection() const { return record->Connection(); }
};

// A record whose connection is never opened: for handlers called directly.
inline std::shared_ptr<tEngineConnectInfo> AddIdleRecord(CKXEngine& engine, int peerType = KX_ENTITY_GAME_SERVER)
{
    return engine.AddConnection(std::make_shared<tEngineConnectInfo>(std::make_unique<CKXConnection>(), peerType));
}

} // namespace kxtest
