// The engine's RTP session: one RTP/RTCP layer session, its "RTPThread" that polls it,
// the check and dispatch of every received packet, sends, keep-alives and byte meters.
//
// The base is what both editions share; its media handlers only log, since the server
// receives no media. CRTPClientSession (RTPClientSession.h) opens the path to a game
// server and hands media on to the engine.
//
// Threads and locks: received packets are polled, checked and dispatched on the RTP
// thread inside the layer's data access; the engine thread queues them on. Sends come
// from the engine thread (hellos, keep-alives, frame reports) and the input thread (input
// history). "CRTPSession" guards the sends that need it, Create and the frame tracker;
// it is never taken inside the data access, and sends never take the data access, so
// the two cannot deadlock. The keep-alive on the RTP thread therefore sends without the
// session lock, and its time is atomic.
#pragma once

#include "engine/BandwidthMeasurement.h"
#include "engine/KXPacket.h"
#include "engine/KXPacketConnection.h"
#include "engine/KXPacketMedia.h"
#include "engine/rtp/RTPLayerSession.h"
#include "osa/CritSect.h"
#include "osa/OSAEvent.h"
#include "osa/OSAThread.h"
#include "osa/OSATime.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

class CKXEngine;
struct tEngineConnectInfo;

// What SendSinglePacket returns while the layer session is not created.
inline constexpr int KX_RTP_SESSION_NOT_ACTIVE = -20;
// The payload type of every engine packet and of the raw opening, keep-alive and
// destination packets.
inline constexpr uint8_t KX_RTP_PAYLOAD_TYPE = 127;
// Bytes an RTP header adds to each packet, as the byte meters count it.
inline constexpr int KX_RTP_HEADER_BYTES = 12;
// The largest datagram a session sends, its RTP header included.
inline constexpr size_t KX_RTP_MAXIMUM_PACKET_SIZE = 4000;

// The layer settings every engine session opens with: 90 kHz timestamps, its own packets
// accepted (client and server may share one address in tests), KX_RTP_MAXIMUM_PACKET_SIZE.
kxrtp::tRTPSessionParams KXEngineRTPSessionParams();
// The socket settings on bindAddress:port (RTCP on port + 1). A sender of key-frame bursts
// asks for a larger RTP send buffer than the client's input-sized one.
kxrtp::tRTPUDPv4Params KXEngineRTPTransmissionParams(uint32_t bindAddress, uint16_t port, int rtpSendBuffer);

class CRTPSession {
public:
    // Keep-alives go at most this often.
    static constexpr uint32_t kKeepAliveIntervalMs = 500;
    // The RTP thread's pause between polls; it ends as soon as a datagram arrives, so it
    // adds no latency, and what else a poll does (RTCP reports) is due only every few
    // seconds. Longer than a millisecond so that an idle session costs no CPU to speak of.
    static constexpr uint32_t kPollPauseMs = 10;

    CRTPSession();
    virtual ~CRTPSession();
    CRTPSession(const CRTPSession&) = delete;
    CRTPSession& operator=(const CRTPSession&) = delete;

    // RTP thread, inside the data access, from here to ProcessInputHistoryPacket.
    // Checks one received packet and hands it to the handler of its type.
    virtual void ProcessRTPPacket(const kxrtp::CRTPSource& source, const kxrtp::CRTPPacket& packet);
    virtual void ProcessHelloPacket(const tKXNetHeader& header, const tKXPacketHelloRTP& hello);
    virtual void ProcessAudioPacket(const tKXNetHeader& header, const tKXPacketAVdataHeader& avHeader, KXPayload data,
                                    uint32_t receiveTime);
    virtual void ProcessVideoPacket(const tKXNetHeader& header, const tKXPacketAVdataHeader& avHeader, KXPayload data,
                                    uint32_t receiveTime);
    virtual void ProcessDataDisplayPacket(const tKXNetHeader& header, KXPayload update);
    virtual void ProcessFrameDebugInfoPacket(const tKXNetHeader& header, KXPayload data);
    virtual void ProcessFrameReport(const tKXNetHeader& header, KXPayload data);
    virtual void ProcessInputPacket(const tKXNetHeader& header, KXPayload data, uint32_t receiveTime);
    virtual void ProcessInputHistoryPacket(const tKXNetHeader& header, KXPayload data, uint32_t receiveTime);

    // From now on received packets are queued to the engine thread.
    bool StartThread();
    // Stops handing packets to the engine and joins the RTP thread. Before the engine
    // thread stops.
    void StopThread();

    // Any thread. 0 or a negative code: KX_RTP_SESSION_NOT_ACTIVE before Create, else the layer's.
    int SendSinglePacket(const void* data, size_t length, uint8_t payloadType, bool marker,
                         uint32_t timestampIncrement);
    // Sends without the session lock or the activity test.
    int SendPacket(const void* data, size_t length, uint8_t payloadType, bool marker, uint32_t timestampIncrement);
    // Server path: a new destination, told of by "xxxxxxxxxx" with the marker set.
    int AddDestination(uint32_t ipv4Address, uint16_t port);
    // Engine and RTP threads: a 1-byte "!" when more than 500 ms passed since the last.
    int NATKeepAlive();
    // True for an error; -62 (the layer session was never created) is not logged.
    static bool CheckError(int code, int line);

    uint32_t GetInBandwidthBytesPerSecond() const;
    uint32_t GetOutBandwidthBytesPerSecond() const;
    bool IsReceivingData() const { return m_receivingMedia.load(); }
    bool HasReceivedPackets() const { return m_receivedAnything.load(); }
    void ClearReceivingPacketsFlag();

    // The record packets are attributed to; null once its connection ends, after which
    // packets still arriving are dropped. Any thread.
    void SetConnectInfo(std::shared_ptr<tEngineConnectInfo> record);
    // Forgets the record if it is this one: its connection ended.
    void ClearConnectInfo(const tEngineConnectInfo* record);
    std::shared_ptr<tEngineConnectInfo> GetConnectInfo() const;
    uint32_t GetLastKeepAlive() const { return m_lastKeepAlive.load(); }
    void UpdateLastKeepAlive() { m_lastKeepAlive.store(m_time.GetTime()); }
    uint32_t GetLastTimeIncrementCheck() const { return m_lastTimeIncrementCheck.load(); }
    void UpdateLastTimeIncrementCheck() { m_lastTimeIncrementCheck.store(m_time.GetTime()); }

    bool IsActive() const { return m_rtp.IsActive(); }
    kxrtp::CRTPLayerSession& GetLayerSession() { return m_rtp; }
    // The clock of the keep-alive; not owned, null for the accurate clock. Before StartThread.
    void SetTimeProvider(OSATimeProvider* provider) { m_time.Override(provider); }

protected:
    // The session lock is held.
    int SendSinglePacketInternal(const void* data, size_t length, uint8_t payloadType, bool marker,
                                 uint32_t timestampIncrement);
    // RTP thread: queue to the engine, or run the engine's handler here without a thread.
    void HandHelloToEngine(const tKXNetHeader& header, const tKXPacketHelloRTP& hello);
    void HandVideoToEngine(const tKXNetHeader& header, const tKXPacketAVdataHeader& avHeader, KXPayload data,
                           uint32_t receiveTime);
    void HandAudioToEngine(const tKXNetHeader& header, const tKXPacketAVdataHeader& avHeader, KXPayload data,
                           uint32_t receiveTime);
    void HandDataDisplayToEngine(const tKXNetHeader& header, KXPayload update);
    void HandFrameDebugInfoToEngine(const tKXNetHeader& header, KXPayload data);
    CKXEngine* Engine() const { return m_engine.load(); }
    void SetEngine(CKXEngine* engine) { m_engine.store(engine); }

    CritSect m_lock{"CRTPSession"};
    kxrtp::CRTPLayerSession m_rtp;
    std::atomic<bool> m_receivedAnything{false};
    std::atomic<bool> m_receivingMedia{false};
    OSAOverridableTimeProvider m_time;

private:
    static void RTPThreadEntry(void* self);
    // RTP thread
    void RTPThreadProc();
    void Process();
    void OnPollThreadStep();

    CBandwidthMeasurement m_inMeter;  // each meter locks itself
    CBandwidthMeasurement m_outMeter;
    std::atomic<uint32_t> m_lastKeepAlive;
    std::atomic<uint32_t> m_lastTimeIncrementCheck;
    std::atomic<CKXEngine*> m_engine{nullptr};

    mutable CritSect m_recordLock{"CRTPSessionRecord"}; // a leaf: nothing is taken inside it
    std::shared_ptr<tEngineConnectInfo> m_record;       // guarded by m_recordLock

    COSAThread m_thread;
    std::atomic<bool> m_threadStarted{false};
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_queueToEngine{false};
    COSAEvent m_wake; // ends the idle pause when the thread is told to stop
};
