/*
 * Runs the RTP thread and moves packets between the RTP layer and the engine. The thread polls the
 * layer, takes the waiting packets source by source, and ProcessRTPPacket checks each one and
 * calls the handler for its type. Handlers that accept a packet pass it to a Hand...ToEngine
 * method, which either queues it for the engine or has it processed on the spot, as
 * m_queueToEngine says. Sending goes through the session lock, except for the keep-alive. The
 * connection record has a lock of its own, held only to copy, replace or release the pointer.
 */
#include "engine/RTPSession.h"

#include "engine/EngineConnectInfo.h"
#include "engine/KXEngine.h"
#include "engine/RTPPayload.h"
#include "log/KXLog.h"

#include <algorithm>

namespace {

// The raw packet a server sends when it adds a destination: not an engine packet.
constexpr char kDestinationMarker[] = "xxxxxxxxxx";
constexpr char kKeepAlive[] = "!";

// Limits a signed 64-bit rate to what the unsigned 32-bit getters can return: -5 becomes 0, and
// 5000000000 becomes 4294967295 where a plain cast would give 705032704.
uint32_t clampRate(int64_t rate)
{
    return static_cast<uint32_t>(std::clamp<int64_t>(rate, 0, UINT32_MAX));
}

} // namespace

// The keep-alive time starts at now and not at zero, so the first keep-alive waits a full interval
// after construction.
CRTPSession::CRTPSession()
    : m_lastKeepAlive(m_time.GetTime()), m_lastTimeIncrementCheck(m_time.GetTime())
{
    KXLogLine(LOG_LEVEL_INFO, "Using jrtplib version %s", kxrtp::RTPLayerVersion());
}

CRTPSession::~CRTPSession()
{
    StopThread();
}

bool CRTPSession::StartThread()
{
    // Both flags are set before the thread exists: it leaves its loop at once if it sees m_stop
    // still true from an earlier StopThread.
    m_queueToEngine.store(true);
    m_stop.store(false);
    if (!m_thread.CreateThread(&CRTPSession::RTPThreadEntry, this, "RTPThread"))
        return false;
    // Set only once the thread was created, so StopThread does not try to join one that never ran.
    m_threadStarted.store(true);
    m_thread.SetPriority(COSAThread::PRIORITY_HIGH);
    return true;
}

// The order matters: the stop flag goes first, so that the thread sees it when woken, and clearing
// the engine pointer makes the handlers drop what they still get. The loop can be asleep in either
// of two waits, so both are ended before the join. The exchange lets a repeated call pass without
// joining twice. StartThread does not put the engine pointer back.
void CRTPSession::StopThread()
{
    m_stop.store(true);
    m_engine.store(nullptr);
    m_rtp.AbortWait();
    m_wake.SetEvent();
    if (m_threadStarted.exchange(false))
        COSAThread::StopThread(m_thread);
}

void CRTPSession::RTPThreadEntry(void* self)
{
    static_cast<CRTPSession*>(self)->RTPThreadProc();
}

void CRTPSession::RTPThreadProc()
{
    KXLogRegisterThread("RTPThread");
    KXLogLine(LOG_LEVEL_IMPORTANT, "RTPThread: Start");
    while (!m_stop.load()) {
        if (m_rtp.IsActive()) {
            Process();
            // The pause between polls ends as soon as a datagram arrives.
            m_rtp.WaitForIncomingData(kPollPauseMs);
        } else {
            // Without an active layer there is no socket to wait on, so the thread sleeps on its
            // own event. The time-out lets it look again and notice a layer made in the meantime.
            m_wake.WaitEvent(kPollPauseMs);
        }
        COSAThread::BlockIfFrozen();
    }
    KXLogLine(LOG_LEVEL_IMPORTANT, "RTPThread: End");
}

void CRTPSession::Process()
{
    CheckError(m_rtp.Poll(), __LINE__);
    KXLogLine(LOG_LEVEL_TRACE, "Processing RTP Thread");
    OnPollThreadStep();
    KXLogLine(LOG_LEVEL_TRACE, "RTP Thread Processed");
}

void CRTPSession::OnPollThreadStep()
{
    // When access was refused there is nothing to end, so this return skips EndDataAccess; each
    // path after it must reach that call.
    if (CheckError(m_rtp.BeginDataAccess(), __LINE__))
        return;
    for (bool more = m_rtp.GotoFirstSourceWithData(); more && !m_stop.load(); more = m_rtp.GotoNextSourceWithData()) {
        const kxrtp::CRTPSource* source = m_rtp.GetCurrentSourceInfo();
        // The stop flag is tested again for each packet: once it is set, the rest of this source's
        // packets are still taken from the layer but dropped, and the outer loop then ends.
        while (std::unique_ptr<kxrtp::CRTPPacket> packet = m_rtp.GetNextPacket()) {
            if (!m_stop.load())
                ProcessRTPPacket(*source, *packet);
        }
    }
    m_rtp.EndDataAccess();
}

void CRTPSession::ProcessRTPPacket(const kxrtp::CRTPSource&, const kxrtp::CRTPPacket& packet)
{
    // Counted before the check below, so the incoming rate includes keep-alives, opening packets
    // and others that are then refused.
    m_inMeter.AddBytes(static_cast<int>(packet.GetPacketLength()));
    KXLogLine(LOG_RTP_PACKETS, "Processing RTP packet %d time %u\n", packet.GetSequenceNumber(),
              packet.GetTimestamp());
    tKXRTPPayload received;
    if (!KXReadRTPPayload(packet.GetPayload(), received))
        return;
    const uint32_t receiveTime = packet.GetReceiveStamp();
    switch (received.header.type) {
    case KX_PACKET_VIDEO:
        ProcessVideoPacket(received.header, received.avHeader, received.avData, receiveTime);
        break;
    case KX_PACKET_AUDIO:
        ProcessAudioPacket(received.header, received.avHeader, received.avData, receiveTime);
        break;
    case KX_PACKET_INPUT:
        ProcessInputPacket(received.header, received.payload, receiveTime);
        break;
    case KX_PACKET_HELLO_RTP:
        ProcessHelloPacket(received.header, received.hello);
        break;
    case KX_PACKET_DATA_DISPLAY_UPDATE:
        ProcessDataDisplayPacket(received.header, received.payload);
        break;
    case KX_PACKET_FRAME_REPORT:
        ProcessFrameReport(received.header, received.payload);
        break;
    case KX_PACKET_INPUT_HISTORY:
        ProcessInputHistoryPacket(received.header, received.payload, receiveTime);
        break;
    case KX_PACKET_FRAME_DEBUG_INFO:
        ProcessFrameDebugInfoPacket(received.header, received.payload);
        break;
    default:
        KXLogLine(LOG_LEVEL_WARNING, "Unexpected packet type: %d", received.header.type);
        break;
    }
    KXLogLine(LOG_LEVEL_TRACE, "RTP packet processed");
}

void CRTPSession::ProcessHelloPacket(const tKXNetHeader& header, const tKXPacketHelloRTP& hello)
{
    if (!Engine())
        return;
    KXLogLine(LOG_RTP_STATUS, "ProcessRTPPacket : Received KX_PACKET_HELLO_RTP");
    // The exchange returns the old value, so the line is logged only if nothing was received
    // before it, and is logged again after the flag has been cleared.
    if (!m_receivedAnything.exchange(true))
        KXLogLine(LOG_LEVEL_IMPORTANT, "RTP : Received first KX_PACKET_HELLO_RTP");
    HandHelloToEngine(header, hello);
}

// This handler and the similar ones below are the defaults for types a session does not expect:
// the packet is dropped with an error line, or silently when no engine is set. A derived session
// overrides the ones it takes.
void CRTPSession::ProcessAudioPacket(const tKXNetHeader&, const tKXPacketAVdataHeader&, KXPayload, uint32_t)
{
    if (Engine())
        KXLogLine(LOG_LEVEL_ERROR, "Unexpected CRTP packet : KX_PACKET_AUDIO");
}

void CRTPSession::ProcessVideoPacket(const tKXNetHeader&, const tKXPacketAVdataHeader&, KXPayload, uint32_t)
{
    if (Engine())
        KXLogLine(LOG_LEVEL_ERROR, "Unexpected CRTP packet : KX_PACKET_VIDEO");
}

void CRTPSession::ProcessDataDisplayPacket(const tKXNetHeader&, KXPayload)
{
    if (Engine())
        KXLogLine(LOG_LEVEL_ERROR, "Unexpected CRTP packet : KX_PACKET_DATA_DISPLAY_UPDATE");
}

void CRTPSession::ProcessFrameDebugInfoPacket(const tKXNetHeader&, KXPayload)
{
    if (Engine())
        KXLogLine(LOG_LEVEL_ERROR, "Unexpected CRTP packet : KX_PACKET_FRAME_DEBUG_INFO");
}

void CRTPSession::ProcessFrameReport(const tKXNetHeader&, KXPayload)
{
    if (Engine())
        KXLogLine(LOG_LEVEL_ERROR, "Unexpected CRTP packet : %s", "KX_PACKET_FRAME_REPORT");
}

void CRTPSession::ProcessInputPacket(const tKXNetHeader&, KXPayload, uint32_t)
{
    if (Engine())
        KXLogLine(LOG_LEVEL_ERROR, "Unexpected CRTP packet : KX_PACKET_INPUT");
}

void CRTPSession::ProcessInputHistoryPacket(const tKXNetHeader&, KXPayload, uint32_t)
{
    if (Engine())
        KXLogLine(LOG_LEVEL_ERROR, "Unexpected CRTP packet : KX_PACKET_INPUT_HISTORY");
}

void CRTPSession::HandHelloToEngine(const tKXNetHeader& header, const tKXPacketHelloRTP& hello)
{
    CKXEngine* engine = Engine();
    // The local shared pointer keeps the record alive for the whole call, even if another thread
    // clears the session's record meanwhile.
    const std::shared_ptr<tEngineConnectInfo> record = GetConnectInfo();
    if (!engine || !record)
        return;
    if (!m_queueToEngine.load()) {
        engine->ProcessReceiveHelloRTPPacket(record->Connection(), header, hello);
        return;
    }
    // The hello as it was read: exactly its record, whatever followed it in the datagram.
    uint8_t bytes[KX_PACKET_HELLO_RTP_SIZE];
    ByteWriter writer(bytes, sizeof bytes);
    KXWritePacketHelloRTP(writer, hello);
    // The length is that of the rewritten record and not the one received, so the header matches
    // the bytes passed with it. If a longer payload was announced, the extra bytes go no further.
    const tKXNetHeader copy{header.type, static_cast<uint32_t>(sizeof bytes)};
    engine->AddReceivedHelloRTPPacket(record->Connection(), copy, KXPayload(bytes, sizeof bytes));
}

void CRTPSession::HandVideoToEngine(const tKXNetHeader& header, const tKXPacketAVdataHeader& avHeader, KXPayload data,
                                    uint32_t receiveTime)
{
    CKXEngine* engine = Engine();
    const std::shared_ptr<tEngineConnectInfo> record = GetConnectInfo();
    if (!engine || !record)
        return;
    if (m_queueToEngine.load())
        engine->AddReceivedVideoPacket(record->Connection(), header, avHeader, data, receiveTime);
    else
        engine->ProcessReceiveVideoPacket(record->Connection(), header, avHeader, data, receiveTime);
}

void CRTPSession::HandAudioToEngine(const tKXNetHeader& header, const tKXPacketAVdataHeader& avHeader, KXPayload data,
                                    uint32_t receiveTime)
{
    CKXEngine* engine = Engine();
    const std::shared_ptr<tEngineConnectInfo> record = GetConnectInfo();
    if (!engine || !record)
        return;
    if (m_queueToEngine.load())
        engine->AddReceivedAudioPacket(record->Connection(), header, avHeader, data, receiveTime);
    else
        engine->ProcessReceiveAudioPacket(record->Connection(), header, avHeader, data, receiveTime);
}

void CRTPSession::HandDataDisplayToEngine(const tKXNetHeader& header, KXPayload update)
{
    CKXEngine* engine = Engine();
    const std::shared_ptr<tEngineConnectInfo> record = GetConnectInfo();
    if (!engine || !record)
        return;
    if (m_queueToEngine.load())
        engine->AddReceivedDataDisplayUpdatePacket(record->Connection(), header, update);
    else
        engine->ProcessReceiveDataDisplayUpdate(record->Connection(), header, update);
}

void CRTPSession::HandFrameDebugInfoToEngine(const tKXNetHeader& header, KXPayload data)
{
    CKXEngine* engine = Engine();
    const std::shared_ptr<tEngineConnectInfo> record = GetConnectInfo();
    if (!engine || !record)
        return;
    if (m_queueToEngine.load())
        engine->AddReceivedFrameDebugInfoPacket(record->Connection(), header, data);
    else
        engine->ProcessReceiveFrameDebugInfoPacket(record->Connection(), header, data);
}

int CRTPSession::SendSinglePacket(const void* data, size_t length, uint8_t payloadType, bool marker,
                                  uint32_t timestampIncrement)
{
    CritSectScope hold(m_lock);
    return SendSinglePacketInternal(data, length, payloadType, marker, timestampIncrement);
}

// The caller holds the session lock. An inactive layer is reported by its own code and nothing is
// counted. Otherwise the bytes are metered before the send, with the RTP header added, so a send
// that fails counts as well.
int CRTPSession::SendSinglePacketInternal(const void* data, size_t length, uint8_t payloadType, bool marker,
                                          uint32_t timestampIncrement)
{
    if (!m_rtp.IsActive())
        return KX_RTP_SESSION_NOT_ACTIVE;
    KXLogLine(LOG_RTP_PACKETS, "Sending RTP packet: %d bytes", static_cast<int>(length));
    KXLogStruct(LOG_RTP_PACKETS, data, length);
    m_outMeter.AddBytes(static_cast<int>(length) + KX_RTP_HEADER_BYTES);
    return m_rtp.SendPacket(data, length, payloadType, marker, timestampIncrement);
}

// Takes no lock and does not test whether the layer is active; NATKeepAlive makes that test before
// calling it.
int CRTPSession::SendPacket(const void* data, size_t length, uint8_t payloadType, bool marker,
                            uint32_t timestampIncrement)
{
    m_outMeter.AddBytes(static_cast<int>(length) + KX_RTP_HEADER_BYTES);
    return m_rtp.SendPacket(data, length, payloadType, marker, timestampIncrement);
}

int CRTPSession::AddDestination(uint32_t ipv4Address, uint16_t port)
{
    CritSectScope hold(m_lock);
    const int added = m_rtp.AddDestination(ipv4Address, port);
    if (added != kxrtp::RTP_OK)
        return added;
    // The marker goes out without its terminating zero. Its result is also the method's result, so
    // an error can be returned although the destination was added.
    return SendSinglePacketInternal(kDestinationMarker, sizeof kDestinationMarker - 1, KX_RTP_PAYLOAD_TYPE, true, 0);
}

int CRTPSession::NATKeepAlive()
{
    if (!m_rtp.IsActive())
        return 0;
    const uint32_t now = m_time.GetTime();
    uint32_t last = m_lastKeepAlive.load();
    // Unsigned subtraction keeps the interval right when the millisecond clock wraps: from
    // 0xFFFFFFF0 to 0x00000010 is 32. At exactly the interval nothing is sent yet.
    if (now - last <= kKeepAliveIntervalMs)
        return 0;
    // The engine and RTP threads both call this: the one that moves the time on sends.
    if (!m_lastKeepAlive.compare_exchange_strong(last, now))
        return 0;
    KXLogLine(LOG_LEVEL_INFO, "Sending NAT keep alive\n");
    // Straight to the layer, without the session lock: the RTP thread is inside the data access here.
    return SendPacket(kKeepAlive, 1, KX_RTP_PAYLOAD_TYPE, false, 0);
}

// True means failure, so callers can write the error path directly after the test. The line number
// is the caller's own, which tells apart the many places that log through here.
bool CRTPSession::CheckError(int code, int line)
{
    if (code == 0)
        return false;
    // Still reported as a failure to the caller, but without a log line, so that calls on a layer
    // that was not created do not fill the log.
    if (code != kxrtp::ERR_RTP_SESSION_NOT_CREATED)
        KXLogLine(LOG_LEVEL_ERROR, "%s at line %d\n", kxrtp::RTPGetErrorString(code).c_str(), line);
    return true;
}

uint32_t CRTPSession::GetInBandwidthBytesPerSecond() const
{
    return clampRate(m_inMeter.GetBandwidthBytesPerSecond());
}

uint32_t CRTPSession::GetOutBandwidthBytesPerSecond() const
{
    return clampRate(m_outMeter.GetBandwidthBytesPerSecond());
}

void CRTPSession::ClearReceivingPacketsFlag()
{
    m_receivedAnything.store(false);
    m_receivingMedia.store(false);
}

void CRTPSession::SetConnectInfo(std::shared_ptr<tEngineConnectInfo> record)
{
    CritSectScope hold(m_recordLock);
    m_record = std::move(record);
}

// Releases the record only if it is still the one named. If a newer record has been set since, a
// late call for the old one leaves it in place.
void CRTPSession::ClearConnectInfo(const tEngineConnectInfo* record)
{
    // Declared first, so the record (and what it owns) goes after the lock is released.
    std::shared_ptr<tEngineConnectInfo> released;
    CritSectScope hold(m_recordLock);
    if (m_record.get() == record)
        released = std::move(m_record);
}

std::shared_ptr<tEngineConnectInfo> CRTPSession::GetConnectInfo() const
{
    CritSectScope hold(m_recordLock);
    return m_record;
}

kxrtp::tRTPSessionParams KXEngineRTPSessionParams()
{
    kxrtp::tRTPSessionParams params;
    // The clock runs at 90000 units a second, so one millisecond is 90 units.
    params.ownTimestampUnit = 1.0 / 90000.0;
    params.acceptOwnPackets = true;
    params.maximumPacketSize = KX_RTP_MAXIMUM_PACKET_SIZE;
    params.sessionBandwidth = 2000000;
    return params;
}

kxrtp::tRTPUDPv4Params KXEngineRTPTransmissionParams(uint32_t bindAddress, uint16_t port, int rtpSendBuffer)
{
    kxrtp::tRTPUDPv4Params params;
    params.bindAddress = bindAddress;
    params.portBase = port;
    // The RTP send buffer is the one size left to the caller; the client session passes 32768. The
    // receive buffer below is far larger, leaving room for bursts of packets that arrive between
    // two polls.
    params.rtpSendBuffer = rtpSendBuffer;
    params.rtpReceiveBuffer = 1000000;
    params.rtcpSendBuffer = 32768;
    params.rtcpReceiveBuffer = 32768;
    params.multicastTTL = 1;
    return params;
}
