// An engine whose edition is one client RTP session, as the engine client has: it runs
// the keep-alive and the hello handshake on every pass once asked to, and records every
// packet the session hands it.
#pragma once

#include "coder/Decoder.h"
#include "engine/KXEngine.h"
#include "engine/RTPClientSession.h"
#include "rtp/RtpLayerPeer.h"

#include <atomic>
#include <mutex>
#include <vector>

namespace kxtest {

// One packet as a handler saw it, with the payload copied so that it can be read after the handler
// has returned. Hello and data packets keep a default avHeader and a receiveTime of 0.
struct tHandedPacket {
    uint16_t type = 0;
    std::vector<uint8_t> payload; // for AV packets, the data after the AV header
    tKXPacketAVdataHeader avHeader;
    uint32_t receiveTime = 0;
    // Not owned; once the connection may have ended, use it only to compare.
    CKXConnection* connection = nullptr;
};

class RtpTestEngine : public CKXEngine {
public:
    explicit RtpTestEngine(const char* bindAddress)
    {
        SetEntityType(KX_ENTITY_CLIENT);
        session.SetBindAddress(Ipv4(bindAddress));
    }
    ~RtpTestEngine() override
    {
        // Both threads call overrides of this class and touch its members, so they have to end in
        // this body, before either is torn down. The RTP thread goes first because it feeds the
        // engine's queue.
        session.StopThread();
        StopThread();
        DisconnectAllConnections();
    }

    // Starts the engine thread and the RTP thread, as the engine client does.
    bool Start() { return Setup(nullptr) && session.StartThread(); }

    // The same session answers for whichever connection asks, so a test engine can hold one RTP
    // peer at a time.
    CRTPSession* GetRTPSession(tEngineConnectInfo*) override { return &session; }
    void addRTPDestination(uint32_t, tEngineConnectInfo*) override {}
    uint16_t getRTPPort(CKXConnection*) override { return 0; }
    std::unique_ptr<CCoder> createCoder() override { return std::make_unique<CDecoder>(); }
    void processRTPThread() override {}
    void ProcessEngineIdle() override
    {
        // Until the test sets the flag, a pass sends neither keep-alive nor hello, so the test
        // decides when the handshake starts.
        if (!handshaking.load())
            return;
        CRTPSession::CheckError(session.NATKeepAlive(), __LINE__);
        AttemptRTPHandshake();
    }

    // RTP thread: media are queued with their RTP receive stamp, as the engine client queues them.
    int AddReceivedVideoPacket(CKXConnection* connection, const tKXNetHeader& header,
                               const tKXPacketAVdataHeader& avHeader, KXPayload data, uint32_t receiveTime) override
    {
        return queueMedia(connection, header, avHeader, data, receiveTime);
    }
    int AddReceivedAudioPacket(CKXConnection* connection, const tKXNetHeader& header,
                               const tKXPacketAVdataHeader& avHeader, KXPayload data, uint32_t receiveTime) override
    {
        return queueMedia(connection, header, avHeader, data, receiveTime);
    }

    bool ProcessReceiveHelloRTPPacket(CKXConnection* connection, const tKXNetHeader& header,
                                      const tKXPacketHelloRTP& hello) override
    {
        // The hello arrives already parsed, so it is written out again to record payload bytes
        // like those of the other packet types.
        std::vector<uint8_t> bytes;
        ByteWriter writer(bytes);
        KXWritePacketHelloRTP(writer, hello);
        record(header.type, bytes, {}, 0, connection);
        // Recording comes before the base handler, so a test that sees the handshake take effect
        // can already find the hello in Handed().
        return CKXEngine::ProcessReceiveHelloRTPPacket(connection, header, hello);
    }
    int ProcessReceiveVideoPacket(CKXConnection* connection, const tKXNetHeader& header,
                                  const tKXPacketAVdataHeader& avHeader, KXPayload data, uint32_t receiveTime) override
    {
        // Recording stands in for the base handling here and in the handlers below: media and data
        // packets go no further than m_handed.
        record(header.type, {data.begin(), data.end()}, avHeader, receiveTime, connection);
        return 1;
    }
    int ProcessReceiveAudioPacket(CKXConnection* connection, const tKXNetHeader& header,
                                  const tKXPacketAVdataHeader& avHeader, KXPayload data, uint32_t receiveTime) override
    {
        record(header.type, {data.begin(), data.end()}, avHeader, receiveTime, connection);
        return 1;
    }
    int ProcessReceiveDataDisplayUpdate(CKXConnection* connection, const tKXNetHeader& header,
                                        KXPayload payload) override
    {
        record(header.type, {payload.begin(), payload.end()}, {}, 0, connection);
        return 1;
    }
    int ProcessReceiveFrameDebugInfoPacket(CKXConnection* connection, const tKXNetHeader& header,
                                           KXPayload payload) override
    {
        record(header.type, {payload.begin(), payload.end()}, {}, 0, connection);
        return 1;
    }

    std::vector<tHandedPacket> Handed()
    {
        // The caller gets a copy made under the lock, so it can walk the list while the engine
        // goes on recording.
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_handed;
    }
    size_t HandedCount(uint16_t type)
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        size_t n = 0;
        for (const tHandedPacket& p : m_handed)
            n += p.type == type;
        return n;
    }

    CRTPClientSession session;
    // Set by the test thread and read by the engine thread on each pass.
    std::atomic<bool> handshaking{false};

private:
    // Puts the AV header back in front of the data, so the queued packet has its wire form again.
    // The net header is built anew because its length must cover both parts: an 8-byte AV header
    // with 2 bytes of data gives 10.
    int queueMedia(CKXConnection* connection, const tKXNetHeader& header, const tKXPacketAVdataHeader& avHeader,
                   KXPayload data, uint32_t receiveTime)
    {
        std::vector<uint8_t> payload;
        ByteWriter writer(payload);
        KXWritePacketAVdata(writer, avHeader, data);
        return QueueReceivedPacket(connection, tKXNetHeader{header.type, static_cast<uint32_t>(payload.size())},
                                   payload, receiveTime);
    }
    void record(uint16_t type, std::vector<uint8_t> payload, const tKXPacketAVdataHeader& av, uint32_t time,
                CKXConnection* connection)
    {
        // The payload comes in by value and is moved, so its bytes are copied before the lock is
        // taken.
        std::lock_guard<std::mutex> hold(m_mutex);
        m_handed.push_back({type, std::move(payload), av, time, connection});
    }

    // Held just to append, copy or count; the base hello handler runs after it is released.
    std::mutex m_mutex;
    std::vector<tHandedPacket> m_handed; // guarded by m_mutex
};

} // namespace kxtest
