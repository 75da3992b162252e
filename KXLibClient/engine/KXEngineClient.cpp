// The engine client's life: construction and teardown, the targets, Setup, the
// connection's result and end, the ID exchange, the RTP hooks and the idle work.
#include "engine/KXEngineClient.h"

#include "coder/Decoder.h"
#include "engine/KXInputBase.h"
#include "engine/KXReportingBase.h"
#include "log/KXLog.h"
#include "osa/KXAudioBase.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

constexpr uint8_t kDisconnectPixel[4] = {0x45, 0x26, 0x11, 0xFF}; // blue, green, red, then 0xFF
constexpr size_t kAddressTextSize = 101;

// Digits only, at most `maxDigits` of them, as one number no larger than `maxValue`.
bool ReadNumber(const char*& p, int maxDigits, long maxValue, int& out)
{
    // The digit count is checked before each multiplication, so `value` stays below 10 to the
    // power `maxDigits` and cannot overflow a long, however long the text is. With 3 digits and a
    // maximum of 255, "300" builds 3, 30, 300 and is then refused by the range test. `out` is
    // written only on success, but `p` may have moved on failure, so callers give up at once.
    long value = 0;
    int digits = 0;
    while (*p >= '0' && *p <= '9') {
        if (++digits > maxDigits)
            return false;
        value = value * 10 + (*p - '0');
        ++p;
    }
    if (digits == 0 || value > maxValue)
        return false;
    out = static_cast<int>(value);
    return true;
}

} // namespace

bool KXParseServerAddress(const char* text, tKXServerAddress& out)
{
    if (!text)
        return false;
    tKXServerAddress address;
    const char* p = text;
    for (int i = 0; i < 4; ++i) {
        if (!ReadNumber(p, 3, 255, address.parts[i]))
            return false;
        // A dot must follow the first three parts and a colon the fourth. At the end of the text
        // the pointer steps past the terminator, but the mismatch returns before anything is read
        // there.
        if (*p++ != (i < 3 ? '.' : ':'))
            return false;
    }
    // The text comes from the front end's session URL: a port outside 1..65535, or
    // anything after it, is refused rather than wrapped or ignored.
    if (!ReadNumber(p, 5, 65535, address.port) || address.port == 0 || *p != '\0')
        return false;
    out = address;
    return true;
}

// CKXEngine is the first base and so is constructed before CKXInputSender, which is handed a
// reference to it.
CKXEngineClient::CKXEngineClient() : CKXInputSender(static_cast<CKXEngine&>(*this)), m_videoEfficiency(&GetTimeProvider(), 60.0)
{
    SetEntityType(KX_ENTITY_CLIENT);
    // Room for any packet, so that steady audio never reallocates.
    m_audioPacketBuffer.CheckAlloc(2000);
}

bool CKXEngineClient::MakeDefaultDisconnectPictureLocked()
{
    CVideoBufferInfo info;
    info.width = info.fullWidth = kDisconnectPictureWidth;
    info.height = info.fullHeight = kDisconnectPictureHeight;
    info.format = info.dataFormat = KX_FORMAT_XRGB;
    // The length test guards the first copy below, which writes four bytes without looking at the
    // room.
    if (!m_disconnectPicture.Create(&info, 0) || m_disconnectPicture.GetLength() < sizeof kDisconnectPixel) {
        KXLogLine(LOG_LEVEL_ERROR, "CKXEngineClient: could not make the disconnection picture");
        return false;
    }
    // One pixel, then the filled part copied onto the rest, doubling each time.
    uint8_t* pixels = m_disconnectPicture.GetData();
    const size_t total = m_disconnectPicture.GetLength();
    std::memcpy(pixels, kDisconnectPixel, sizeof kDisconnectPixel);
    // The source is the part already filled, and a copy is never longer than that, so the two
    // ranges cannot overlap. For 3,686,400 bytes, 4 grows to 2,097,152 in 19 copies, and the
    // twentieth is cut by the minimum to the remaining 1,589,248.
    for (size_t filled = sizeof kDisconnectPixel; filled < total; filled *= 2)
        std::memcpy(pixels + filled, pixels, std::min(filled, total - filled));
    m_disconnectPictureWidth = kDisconnectPictureWidth;
    m_disconnectPictureHeight = kDisconnectPictureHeight;
    return true;
}

CKXEngineClient::~CKXEngineClient()
{
    // The threads call into this object; they end before anything of it goes.
    StopThread();
    // Done while this object is still a CKXEngineClient: virtual calls made from here reach its
    // overrides, such as DisconnectConnection, which they would no longer do from the base class
    // destructor.
    DisconnectAllConnections();
    {
        WORMCritSectScopeWrite hold(m_audioTargetLock);
        m_audioTarget = nullptr;
    }
    {
        CritSectScope hold(m_videoTargetLock);
        m_videoTarget = nullptr;
    }
    {
        CritSectScope hold(m_inputTargetLock);
        m_inputTarget = nullptr;
    }
    {
        CritSectScope hold(m_reportingTargetLock);
        m_reportingTarget = nullptr;
    }
}

void CKXEngineClient::SetInputTarget(CKXInputBase* target)
{
    // OnInputSetup and ProcessEndConnection call the target with this lock held, so replacing the
    // pointer waits until such a call has returned.
    CritSectScope hold(m_inputTargetLock);
    m_inputTarget = target;
}

void CKXEngineClient::SetVideoTarget(CKXDisplayBase* target)
{
    CritSectScope hold(m_videoTargetLock);
    m_videoTarget = target;
}

void CKXEngineClient::SetAudioTarget(CKXAudioBase* target)
{
    // The write side shuts out the readers, and ProcessEndConnection stops the audio target as a
    // reader, so the pointer cannot change during that call.
    WORMCritSectScopeWrite hold(m_audioTargetLock);
    m_audioTarget = target;
}

void CKXEngineClient::SetReportingTarget(CKXReportingBase* target)
{
    CritSectScope hold(m_reportingTargetLock);
    m_reportingTarget = target;
}

void CKXEngineClient::SetVideoPacketObserver(VideoPacketObserver observer)
{
    // No lock guards the observer, so it must not be replaced while the engine thread may be
    // calling it.
    m_videoPacketObserver = std::move(observer);
}

void CKXEngineClient::SetPreConnectionStreamQuality(int quality)
{
    KXLogLine(LOG_LEVEL_INFO, "Set stream quality to %d\n", quality);
    // The value travels in the ID packet that ProcessConnectionResult sends, so a change after
    // that does not reach the server through this exchange.
    m_streamQuality = quality;
}

bool CKXEngineClient::Setup(const char* text)
{
    tKXServerAddress address;
    if (!KXParseServerAddress(text, address)) {
        KXLogLine(LOG_LEVEL_ERROR, "CKXEngineClient::Setup(): '%s' is not a server address and port",
                  text ? text : "");
        return false;
    }
    char port[kAddressTextSize];
    char host[kAddressTextSize];
    std::snprintf(port, sizeof port, "%ld", static_cast<long>(address.port));
    std::snprintf(host, sizeof host, "%d.%d.%d.%d", address.parts[0], address.parts[1], address.parts[2],
                  address.parts[3]);
    // ClientOpenRTP reads this on the engine thread to aim UDP at the same host as TCP.
    m_serverAddress = host;

    auto connection = std::make_unique<CKXConnection>();
    connection->SetReceiver(this);
    connection->SetStatusSink(this);
    connection->SetRetry(false);
    connection->SetupConnection(KX_CONN_OUT, KX_PROTOCOL_STREAM, host, port);
    // Ownership moves into the connection record on the next line, so this plain pointer is kept
    // for the call to Open at the end.
    CKXConnection* opening = connection.get();
    AddConnection(std::make_shared<tEngineConnectInfo>(std::move(connection), KX_ENTITY_GAME_SERVER));

    if (!CKXEngine::Setup(""))
        return false;
    // Comes before Open, so the target already has a picture while the connection is being made.
    ShowDisconnectionPicture();
    return opening->Open();
}

bool CKXEngineClient::StartThread()
{
    // The RTP thread queues its packets for the engine thread, so the consumer has to be running
    // first.
    if (!CKXEngine::StartThread())
        return false;
    return m_rtp.StartThread();
}

void CKXEngineClient::StopThread()
{
    // The reverse of the start: the producer ends before the thread that empties its queue. The
    // owner may have called this already when the destructor calls it again, so a second call must
    // do no harm.
    m_rtp.StopThread();
    CKXEngine::StopThread();
}

std::unique_ptr<CCoder> CKXEngineClient::createCoder()
{
    return std::make_unique<CDecoder>();
}

int CKXEngineClient::GetConnectionType() const
{
    return m_rtp.IsReceivingData() ? 1 : 0;
}

void CKXEngineClient::ShowDisconnectionPicture()
{
    // Setup calls this on the main thread and the connection callbacks on the engine thread. The
    // lock is held until the drawing is done because setDisconnectImage may replace the picture
    // and its size.
    CritSectScope hold(m_videoTargetLock);
    if (!m_videoTarget)
        return;
    // Made when first shown: 3.6 MB that a client without a target never needs.
    if (m_disconnectPicture.GetLength() == 0 && !MakeDefaultDisconnectPictureLocked())
        return;
    // The size goes to the target before the picture it describes. The last argument is the aspect
    // ratio, about 1.78 for 1280 x 720; neither side can be zero, as setDisconnectImage refuses
    // that.
    m_videoTarget->SetScreenDimensions(
        m_disconnectPictureWidth, m_disconnectPictureHeight,
        static_cast<float>(m_disconnectPictureWidth) / static_cast<float>(m_disconnectPictureHeight));
    const FRAME_TYPE type = FRAME_TYPE_DISCONNECTED;
    m_videoTarget->DrawScreen(&m_disconnectPicture, type);
}

bool CKXEngineClient::setDisconnectImage(const uint8_t* pixels, int width, int height)
{
    // Bounded so that the picture size cannot overflow; far above any screen.
    constexpr int kMaxSide = 16384;
    // At the limit, 16384 x 16384 pixels of 4 bytes make 1,073,741,824 bytes, which still fits a
    // signed 32-bit number. No length is passed in, so the caller must supply width x height x 4
    // bytes.
    if (!pixels || width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) {
        KXLogLine(LOG_LEVEL_ERROR, "setDisconnectImage: a picture of %d x %d is refused", width, height);
        return false;
    }
    CritSectScope hold(m_videoTargetLock);
    // Height comes before width in this call. The new picture is only stored here; it appears the
    // next time ShowDisconnectionPicture runs.
    if (!m_disconnectPicture.CreateFromRawData(KX_FORMAT_XRGB, height, width, pixels)) {
        KXLogLine(LOG_LEVEL_ERROR, "setDisconnectImage: could not make a picture of %d x %d", width, height);
        return false;
    }
    // Changed only after the picture was made, under the same lock, so that the drawing code sees
    // a matching size.
    m_disconnectPictureWidth = static_cast<uint32_t>(width);
    m_disconnectPictureHeight = static_cast<uint32_t>(height);
    return true;
}

int CKXEngineClient::ProcessConnectionResult(CKXConnection* connection, bool connected)
{
    CKXEngine::ProcessConnectionResult(connection, connected);
    // A failed attempt counts as handled and returns 1; 0 is kept for a connection that came up
    // but on which the ID or the ping could not be sent.
    if (!connected) {
        ShowDisconnectionPicture();
        return 1;
    }
    // Cleared before `m_connected` is set, so a thread that sees the new connection does not also
    // see the end of an earlier one.
    m_disconnected = false;
    m_connected = true;
    const size_t records = GetPlayerClientInfoCount();
    // With no player records yet, the server is still told of one player.
    const uint8_t players = records == 0 ? 1 : static_cast<uint8_t>(records);
    if (!SendIDpacket(connection, m_streamQuality, players))
        return 0;
    return SendPingRequest(connection) ? 1 : 0;
}

int CKXEngineClient::ProcessReceiveIdPacket(CKXConnection* connection, const tKXNetHeader& header, KXPayload payload)
{
    // When the engine refuses the packet, the player maximum keeps its earlier value.
    if (!CKXEngine::ProcessReceiveIdPacket(connection, header, payload))
        return 0;
    const std::shared_ptr<tEngineConnectInfo> record = FindConnectionInfo(connection);
    tKXPacketID id;
    // The order matters: the record is tested before its version is read, and the player count is
    // used only from a server new enough to report it. Any failed test, including an unreadable
    // payload, falls back to one player.
    if (record && KXPeerReportsMaxPlayers(record->GetPeerVersion()) && KXReadPacketID(payload, id)) {
        m_maxPlayers = id.players;
        KXLogLine(LOG_LEVEL_IMPORTANT,
                  "CKXEngineClient::ProcessReceiveIdPacket(): Server reports a maximum of %d players for this game",
                  static_cast<int>(id.players));
    } else {
        m_maxPlayers = 1;
        KXLogLine(LOG_LEVEL_IMPORTANT, "CKXEngineClient::ProcessReceiveIdPacket(): %s, assuming 1 player max",
                  record ? "Old server version" : "Unable to find connection info");
    }
    return 1;
}

int CKXEngineClient::ProcessEndConnection(CKXConnection* connection)
{
    CKXEngine::ProcessEndConnection(connection);
    {
        // The target forgets the server's input setup.
        CritSectScope hold(m_inputTargetLock);
        if (m_inputTarget)
            m_inputTarget->OnInputSetup(tKXPacketInputSetup{});
    }
    {
        WORMCritSectScopeRead hold(m_audioTargetLock);
        if (m_audioTarget)
            m_audioTarget->Stop();
    }
    ShowDisconnectionPicture();
    // No reconnection: the session sees the flag and ends.
    m_disconnected = true;
    return 0;
}

void CKXEngineClient::DisconnectConnection(tEngineConnectInfo* record, bool alreadyClosed)
{
    const SaveResultCallback callback = m_saveResultCallback.load();
    // The exchange takes the pending mark and clears it in one step, so one lost save is reported
    // once even if several connections are dropped. Without a callback the mark is not touched.
    if (callback && m_savePending.exchange(false)) {
        KXLogLine(LOG_LEVEL_IMPORTANT, "Reporting save failed due to disconnection");
        callback(false, L"Connection Lost");
    }
    CKXEngine::DisconnectConnection(record, alreadyClosed);
}

bool CKXEngineClient::OnInputSetup(const tKXPacketInputSetup& setup)
{
    CritSectScope hold(m_inputTargetLock);
    // Without a target there is nobody to refuse the setup, so it counts as accepted.
    return m_inputTarget ? m_inputTarget->OnInputSetup(setup) : true;
}

int CKXEngineClient::ProcessReceiveFrameDebugInfoPacket(CKXConnection*, const tKXNetHeader&, KXPayload payload)
{
    ProcessFrameDebugInfo(payload, &m_frameTiming);
    return 1;
}

void CKXEngineClient::OnInputIndexSent(uint16_t index)
{
    CritSectScope hold(m_reportingTargetLock);
    if (m_reportingTarget)
        m_reportingTarget->ReportSentInputIndex(index);
}

void CKXEngineClient::OnInputIndexesShown(uint16_t frame, const std::set<uint16_t>& indexes)
{
    CritSectScope hold(m_reportingTargetLock);
    if (m_reportingTarget)
        m_reportingTarget->ReportReceivedInputIndexes(frame, indexes);
}

int CKXEngineClient::ProcessReceiveGameEvent(CKXConnection*, const tKXNetHeader&, KXPayload payload)
{
    int player = 0;
    std::string text;
    // A partial event returns 1 because its packet was handled properly, even though nothing is
    // reported yet. Only a complete event leaves the switch, so `player` and `text` are used only
    // once they are whole.
    switch (m_gameEvents.AddChunk(payload, player, text)) {
    case CKXGameEventGatherer::GAME_EVENT_REFUSED:
        return 0;
    case CKXGameEventGatherer::GAME_EVENT_PARTIAL:
        return 1;
    case CKXGameEventGatherer::GAME_EVENT_COMPLETE:
        break;
    }
    CritSectScope hold(m_reportingTargetLock);
    if (m_reportingTarget)
        m_reportingTarget->ReportGameEvent(player, text);
    return 1;
}

void CKXEngineClient::ProcessEngineIdle()
{
    CRTPSession::CheckError(m_rtp.NATKeepAlive(), __LINE__);
    CheckConnectionHealth();
    // Hellos go by RTP: until the server's ID has opened the session there is nothing to
    // send them on, and each attempt would only log that it failed.
    if (m_rtp.IsActive())
        AttemptRTPHandshake();
}

bool CKXEngineClient::ClientOpenRTP(tEngineConnectInfo* record, uint16_t port)
{
    KXLogLine(LOG_LEVEL_IMPORTANT, "UDP to %s:%d.", m_serverAddress.c_str(), static_cast<int>(port));
    // Kept for addRTPDestination, which is given an address but no port.
    m_rtpPort = port;
    return m_rtp.Create(this, record, m_serverAddress.c_str(), port);
}

void CKXEngineClient::addRTPDestination(uint32_t ipv4Address, tEngineConnectInfo*)
{
    CRTPSession::CheckError(m_rtp.AddDestination(ipv4Address, m_rtpPort), __LINE__);
}

uint16_t CKXEngineClient::getRTPPort(CKXConnection*)
{
    // The client listens on no fixed port: it takes the one the server's ID names.
    return 0;
}

CRTPSession* CKXEngineClient::GetRTPSession(tEngineConnectInfo*)
{
    // One session serves the whole client, so the record makes no difference. The client keeps
    // ownership of it.
    return &m_rtp;
}

void CKXEngineClient::processRTPThread() {}

int CKXEngineClient::AddReceivedVideoPacket(CKXConnection* connection, const tKXNetHeader& header,
                                            const tKXPacketAVdataHeader& avHeader, KXPayload data,
                                            uint32_t receiveTime)
{
    return AddReceivedAVPacket(connection, header, avHeader, data, receiveTime);
}

int CKXEngineClient::AddReceivedAudioPacket(CKXConnection* connection, const tKXNetHeader& header,
                                            const tKXPacketAVdataHeader& avHeader, KXPayload data,
                                            uint32_t receiveTime)
{
    return AddReceivedAVPacket(connection, header, avHeader, data, receiveTime);
}

int CKXEngineClient::AddReceivedAVPacket(CKXConnection* connection, const tKXNetHeader& header,
                                         const tKXPacketAVdataHeader& avHeader, KXPayload data, uint32_t receiveTime)
{
    // The packet as the TCP path would carry it, copied once, with the RTP receive stamp.
    auto command = std::make_unique<CKXEngineCmd>(CMD_RECVPACKET, connection);
    ByteWriter writer(command->m_payload);
    // Must come before the header is built, since the header's length is the size of what was
    // written here: the AV header together with the data. A failed write discards the command with
    // nothing queued.
    if (!KXWritePacketAVdata(writer, avHeader, data))
        return 0;
    command->m_header = tKXNetHeader{header.type, static_cast<uint32_t>(command->m_payload.size())};
    command->m_receiveTime = receiveTime;
    KXLogLine(LOG_VIDEO_LAG_LONGWINDED, "AddAVPacket: Adding item to queue");
    // Ownership passes to the queue here, so `command` is empty afterwards and must not be used
    // again.
    QueueEngineCommand(std::move(command));
    KXLogLine(LOG_VIDEO_LAG_LONGWINDED, "AddAVPacket: Added item to queue");
    return 1;
}
