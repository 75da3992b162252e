/*
 * Runs the client end of a loopback stream and keeps what it saw for the tests to read. Media that
 * arrive by RTP are repacked and queued as ordinary received packets, so frames from both
 * transports meet in the same handlers on the engine thread. There a frame's packets are gathered
 * by number, decoded as a whole and compared with a picture generated locally. The video setup
 * packet has to come before the frames, since it supplies the decoder, picture size and format.
 * Results pass to the test thread under m_mutex, and the senders return false until Connect has
 * stored a record.
 */
#include "LoopbackTestClient.h"

#include "coder/VideoBuffer.h"
#include "encoders/TestPictures.h"
#include "engine/KXPacketGame.h"
#include "engine/KXPacketInput.h"
#include "engine/KXPacketMedia.h"
#include "engine/rtp/RTPLayerSession.h"
#include "support/TestSupport.h"

namespace kxtest {

namespace {

// The picture as far as a coder keeps it: format 1's fourth byte and format 5's top bit
// are unused, and a coder may send them as anything.
bool SamePicture(const std::vector<uint8_t>& expected, const uint8_t* decoded, size_t length, int format)
{
    // Equal lengths let one index run over both buffers below.
    if (length != expected.size())
        return false;
    for (size_t i = 0; i < length; ++i) {
        // Only bits that carry colour are compared. In KX_FORMAT_RGB555 the odd byte is the high
        // one, so 0xFC and 0x7C both become 0x7C and count as equal, while in KX_FORMAT_XRGB bytes
        // 3, 7, 11 and so on are ignored.
        uint8_t mask = 0xFF;
        if (format == KX_FORMAT_XRGB && i % 4 == 3)
            mask = 0;
        else if (format == KX_FORMAT_RGB555 && i % 2 == 1)
            mask = 0x7F;
        if ((expected[i] & mask) != (decoded[i] & mask))
            return false;
    }
    return true;
}

} // namespace

CLoopbackTestClient::CLoopbackTestClient()
{
    SetEntityType(KX_ENTITY_CLIENT);
    uint32_t address = 0;
    kxrtp::RTPParseIPv4Address(kClientAddress, address);
    m_session.SetBindAddress(address);
}

CLoopbackTestClient::~CLoopbackTestClient()
{
    // The threads stop here, while the members and overrides of this class still exist, because
    // both threads call into them. The RTP thread goes first since it feeds the engine's queue;
    // the connections are dropped once neither thread runs.
    m_session.StopThread();
    StopThread();
    DisconnectAllConnections();
}

bool CLoopbackTestClient::Connect(const char* serverAddress, uint16_t port)
{
    // Kept for ClientOpenRTP, which is given only a port. It is written before the threads start
    // and so needs no lock.
    m_serverAddress = serverAddress;
    if (!Setup(nullptr) || !m_session.StartThread())
        return false;
    auto connection = std::make_unique<CKXConnection>();
    connection->SetupConnection(KX_CONN_OUT, KX_PROTOCOL_STREAM, serverAddress, std::to_string(port).c_str());
    // Receiver and status sink are set before the connection is moved into its record and opened,
    // so its first event already finds this client.
    connection->SetReceiver(this);
    connection->SetStatusSink(this);
    std::shared_ptr<tEngineConnectInfo> record =
        AddConnection(std::make_shared<tEngineConnectInfo>(std::move(connection), KX_ENTITY_GAME_SERVER));
    {
        // The record is published before Open, so that Record() and the senders can find it as
        // soon as connection events begin.
        std::lock_guard<std::mutex> hold(m_mutex);
        m_record = record;
    }
    return record && record->Connection()->Open();
}

std::shared_ptr<tEngineConnectInfo> CLoopbackTestClient::Record()
{
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_record;
}

int CLoopbackTestClient::ProcessConnectionResult(CKXConnection* connection, bool connected)
{
    // The base class handles the result first, and its return value is passed on unchanged; the
    // two packets go out only on a successful connection.
    const int result = CKXEngine::ProcessConnectionResult(connection, connected);
    if (connected) {
        // As a client does: its ID (mode 1, quality 0, one player), then a ping.
        SendIDpacket(connection, 0, 1);
        SendPingRequest(connection);
    }
    return result;
}

int CLoopbackTestClient::ProcessReceiveIdPacket(CKXConnection* connection, const tKXNetHeader& header,
                                                KXPayload payload)
{
    // The ID is read here only to keep a copy for ServerId(). The base class gets the payload even
    // if this read fails, so the engine's own handling stays the same.
    tKXPacketID id;
    if (KXReadPacketID(payload, id)) {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_serverId = id;
    }
    return CKXEngine::ProcessReceiveIdPacket(connection, header, payload);
}

bool CLoopbackTestClient::ClientOpenRTP(tEngineConnectInfo* record, uint16_t port)
{
    // The flag is raised only after Create has returned, because it is what lets ProcessEngineIdle
    // use the session. If Create fails it stays false and no handshake is attempted.
    const bool opened = m_session.Create(this, record, m_serverAddress.c_str(), port);
    m_rtpOpen = opened;
    return opened;
}

void CLoopbackTestClient::ProcessEngineIdle()
{
    // Idle passes also happen before the server has named its RTP port, when there is no open
    // session to keep alive. Once open, each pass repeats both the keep-alive and the handshake
    // attempt.
    if (!m_rtpOpen.load())
        return;
    CRTPSession::CheckError(m_session.NATKeepAlive(), __LINE__);
    AttemptRTPHandshake();
}

int CLoopbackTestClient::QueueMedia(CKXConnection* connection, const tKXNetHeader& header,
                                    const tKXPacketAVdataHeader& avHeader, KXPayload data, uint32_t receiveTime)
{
    // Rebuilds the payload as it would have come by TCP, with the AV header in front of the data.
    // The net header keeps its type but gets a new size, which has to cover the AV header as well
    // as the data.
    std::vector<uint8_t> payload;
    ByteWriter writer(payload);
    KXWritePacketAVdata(writer, avHeader, data);
    return QueueReceivedPacket(connection, tKXNetHeader{header.type, static_cast<uint32_t>(payload.size())}, payload,
                               receiveTime);
}

int CLoopbackTestClient::AddReceivedVideoPacket(CKXConnection* connection, const tKXNetHeader& header,
                                                const tKXPacketAVdataHeader& avHeader, KXPayload data,
                                                uint32_t receiveTime)
{
    {
        // The number is noted before the packet is queued, so FinishFrame on the engine thread is
        // sure to find it. One packet by RTP is enough to mark the whole frame.
        std::lock_guard<std::mutex> hold(m_mutex);
        m_rtpFrames.insert(avHeader.frameNumber);
    }
    return QueueMedia(connection, header, avHeader, data, receiveTime);
}

int CLoopbackTestClient::AddReceivedAudioPacket(CKXConnection* connection, const tKXNetHeader& header,
                                                const tKXPacketAVdataHeader& avHeader, KXPayload data,
                                                uint32_t receiveTime)
{
    return QueueMedia(connection, header, avHeader, data, receiveTime);
}

int CLoopbackTestClient::ProcessReceiveVideoSetupPacket(CKXConnection*, const tKXNetHeader&, KXPayload payload)
{
    tKXPacketVideoSetup setup;
    if (!KXReadPacketVideoSetup(payload, setup))
        return 0;
    // An owned string gives Setup a terminated name that does not depend on the payload's
    // lifetime.
    const std::string method(setup.method);
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_videoMethod = method;
    }
    m_decoderReady = m_decoder.Setup(method.c_str());
    // The size and format are taken from the decoder's output buffer, not from the packet. The
    // cast gives null for an output that is not a video buffer, and the setup then counts as not
    // handled.
    const auto* output = dynamic_cast<const CVideoBuffer*>(m_decoder.GetOutput());
    if (!m_decoderReady || !output)
        return 0;
    m_width = output->GetInfo().fullWidth;
    m_height = output->GetInfo().fullHeight;
    m_format = output->GetInfo().format;
    return 1;
}

int CLoopbackTestClient::ProcessReceiveAudioSetupPacket(CKXConnection*, const tKXNetHeader&, KXPayload payload)
{
    tKXPacketAudioSetup setup;
    if (!KXReadPacketAudioSetup(payload, setup))
        return 0;
    std::lock_guard<std::mutex> hold(m_mutex);
    // Audio is not decoded here: the method is recorded and the packets are only counted.
    m_audioMethod = std::string(setup.method);
    return 1;
}

int CLoopbackTestClient::ProcessReceiveInputSetupPacket(CKXConnection* connection, const tKXNetHeader& header,
                                                        KXPayload payload)
{
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        // The raw bytes are kept as received, so a test can examine the exact encoding; the base
        // class then handles the same payload.
        m_inputSetup.assign(payload.begin(), payload.end());
    }
    return CKXEngine::ProcessReceiveInputSetupPacket(connection, header, payload);
}

int CLoopbackTestClient::ProcessReceiveVideoPacket(CKXConnection*, const tKXNetHeader&,
                                                   const tKXPacketAVdataHeader& avHeader, KXPayload data, uint32_t)
{
    // The first packet of a frame creates its entry. The entry stays after the frame is finished,
    // with done set, which is how later copies are recognised.
    tGather& frame = m_gathering[avHeader.frameNumber];
    if (frame.done)
        return 1; // a late duplicate
    // Not every packet need carry the count, and until one does expected stays 0 and the frame
    // cannot finish. If packets come as 2, 0, 1 and packet 0 carries a count of 3, the frame
    // finishes on packet 1.
    if (avHeader.HasPacketCount())
        frame.expected = avHeader.packetCount;
    frame.key = frame.key || avHeader.IsKeyFrame();
    // A repeated index replaces its earlier bytes and leaves the map's size alone, so a duplicate
    // cannot complete a frame that still lacks a packet.
    frame.packets[avHeader.PacketIndex()].assign(data.begin(), data.end());
    if (frame.expected != 0 && frame.packets.size() == frame.expected)
        FinishFrame(avHeader.frameNumber, frame);
    return 1;
}

void CLoopbackTestClient::FinishFrame(uint16_t number, tGather& frame)
{
    std::vector<uint8_t> joined;
    // The map iterates by packet index, so the pieces join in the right order however they
    // arrived.
    for (const auto& [index, bytes] : frame.packets)
        joined.insert(joined.end(), bytes.begin(), bytes.end());
    frame.packets.clear();
    frame.done = true;

    // Stays false when the decoder is not set up, the result is not CR_READY or there is no
    // output, so all of these are reported as a corrupt frame.
    bool matches = false;
    if (m_decoderReady) {
        CVideoBuffer coded;
        coded.OverwriteFromData(joined.data(), joined.size(), true);
        // The joined data is the whole frame in one call, hence always the last piece.
        const eCodeFlags flags = frame.key ? CODE_FLAG_LAST_PIECE | CODE_FLAG_KEY_FRAME : CODE_FLAG_LAST_PIECE;
        const eCoderResult result = m_decoder.Code(0, &coded, flags);
        m_decoder.EndFrame();
        const CDataBuffer* output = m_decoder.GetOutput();
        if (result == CR_READY && output) {
            // Frame numbers run one ahead of picture numbers: frame 1 shows picture 0, and frame 5
            // is compared with picture 4.
            const std::vector<uint8_t> expected =
                KXMakeTestPicture(eTestPicture::Temporal, m_format, m_width, m_height, number - 1);
            matches = SamePicture(expected, output->GetData(), output->GetLength(), m_format);
        }
    }
    // The verdict is given to the session before the error report is sent, so that the report can
    // include this frame. While the session receives no data, as with frames by TCP, nothing is
    // sent.
    if (matches)
        m_session.ReportValidFrame(number);
    else
        m_session.ReportCorruptFrame(number);
    if (m_session.IsReceivingData())
        m_session.SendErrorReport(0);

    std::lock_guard<std::mutex> hold(m_mutex);
    // Added last: once a test sees the frame in Frames(), its verdict has already reached the
    // session.
    m_frames.push_back({number, m_rtpFrames.count(number) != 0, matches, frame.key});
}

int CLoopbackTestClient::ProcessReceiveAudioPacket(CKXConnection*, const tKXNetHeader&, const tKXPacketAVdataHeader&,
                                                   KXPayload, uint32_t)
{
    // Atomic, so AudioPackets() can read it without m_mutex.
    ++m_audioPackets;
    return 1;
}

int CLoopbackTestClient::ProcessReceiveFrameDebugInfoPacket(CKXConnection*, const tKXNetHeader&, KXPayload payload)
{
    CKXFrameDebugReader reader(payload);
    tKXFrameDebugItem item;
    while (reader.Next(item)) {
        uint16_t frame = 0;
        CKXU16List inputs;
        // Items of other types and items that cannot be read are skipped, and the walk goes on
        // with the next one.
        if (item.type != KX_FRAME_DEBUG_SHOWN_INPUTS || !KXReadFrameDebugShownInputs(item, frame, inputs))
            continue;
        std::lock_guard<std::mutex> hold(m_mutex);
        // A set, so an input acknowledged in several packets is held once.
        for (size_t i = 0; i < inputs.size(); ++i)
            m_acknowledged.insert(inputs[i]);
    }
    return 1;
}

int CLoopbackTestClient::ProcessReceivePauseConfirm(CKXConnection*, const tKXNetHeader&, KXPayload payload)
{
    _tKXPacketPauseConfirm confirm;
    if (!KXReadPacketPauseConfirm(payload, confirm))
        return 0;
    std::lock_guard<std::mutex> hold(m_mutex);
    // Appended in order of arrival, so a test can match each confirmation to the request it sent.
    m_pauseConfirms.push_back(confirm.paused);
    return 1;
}

int CLoopbackTestClient::ProcessReceiveSaveResponse(CKXConnection*, const tKXNetHeader&, KXPayload payload)
{
    _tKXPacketSaveResponse response;
    if (!KXReadPacketSaveResponse(payload, response))
        return 0;
    std::lock_guard<std::mutex> hold(m_mutex);
    m_saveResults.push_back(response.result);
    return 1;
}

bool CLoopbackTestClient::SendPacket(uint16_t type, const std::vector<uint8_t>& payload, int queue)
{
    // Record() releases m_mutex before the transmission starts, and the shared pointer keeps the
    // record alive until it ends.
    const std::shared_ptr<tEngineConnectInfo> record = Record();
    if (!record)
        return false;
    const tKXNetHeader header{type, static_cast<uint32_t>(payload.size())};
    return TransmitPacket(record.get(), record->Connection(), queue, header, payload);
}

bool CLoopbackTestClient::SendInput(uint16_t joystick, bool asHistory)
{
    const std::shared_ptr<tEngineConnectInfo> record = Record();
    if (!record)
        return false;
    tKXPacketInput input;
    input.contents = 1 | KX_INPUT_JOYSTICK_0;
    input.joystick[0] = joystick;
    input.hasInputIndex = true;
    std::vector<uint8_t> bytes;
    ByteWriter writer(bytes);
    std::vector<uint8_t> history;
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        // Taking the index, writing the packet and appending it to the history share one lock, so
        // inputs sent from several threads enter the history in index order. The first index is 1.
        input.inputIndex = m_nextInputIndex++;
        if (!KXWritePacketInput(writer, input, record->GetPeerVersion()))
            return false;
        if (asHistory) {
            m_history.Append(bytes);
            // Copied out so that the transmission below runs without the lock while other inputs
            // may change the history.
            history.assign(m_history.Payload().begin(), m_history.Payload().end());
        }
    }
    // An input sent this way never enters the history, so ResendHistory does not repeat it.
    if (!asHistory)
        return SendPacket(KX_PACKET_INPUT, bytes, KX_QUEUE_DATA);
    const tKXNetHeader header{KX_PACKET_INPUT_HISTORY, static_cast<uint32_t>(history.size())};
    return record->TransmitPacketOnRTPIfPossible(&m_session, KX_QUEUE_DATA, &header, history);
}

bool CLoopbackTestClient::ResendHistory()
{
    const std::shared_ptr<tEngineConnectInfo> record = Record();
    std::vector<uint8_t> history;
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        history.assign(m_history.Payload().begin(), m_history.Payload().end());
    }
    // The history is empty until SendInput has been called with asHistory. Sending it again uses
    // no new index, so the server gets the same inputs under the same numbers.
    if (!record || history.empty())
        return false;
    const tKXNetHeader header{KX_PACKET_INPUT_HISTORY, static_cast<uint32_t>(history.size())};
    return record->TransmitPacketOnRTPIfPossible(&m_session, KX_QUEUE_DATA, &header, history);
}

bool CLoopbackTestClient::SendPauseControl(uint8_t player, bool pause)
{
    std::vector<uint8_t> payload;
    ByteWriter writer(payload);
    KXWritePacketPauseControl(writer, tKXPacketPauseControl{player, static_cast<uint8_t>(pause ? 1 : 0)});
    return SendPacket(KX_PACKET_PAUSE_CONTROL, payload, KX_QUEUE_CONTROL);
}

bool CLoopbackTestClient::SendSave(const std::string& json)
{
    std::vector<uint8_t> payload;
    ByteWriter writer(payload);
    // JSON that cannot be written stops here, and no packet is sent.
    return KXWritePacketSave(writer, 0, json) && SendPacket(KX_PACKET_SAVE, payload, KX_QUEUE_CONTROL);
}

bool CLoopbackTestClient::SendLocalPlayerSlot(uint8_t status, uint8_t player)
{
    std::vector<uint8_t> payload;
    ByteWriter writer(payload);
    KXWritePacketLocalPlayerSlot(writer, _tKXPacketLocalPlayerSlot{status, player});
    return SendPacket(KX_PACKET_LOCAL_PLAYER_SLOT, payload, KX_QUEUE_CONTROL);
}

bool CLoopbackTestClient::SendFrameReport(uint16_t frame, uint32_t history)
{
    std::vector<uint8_t> payload;
    ByteWriter writer(payload);
    // With frame 10 and history 5 (binary 101), frames 10 and 8 are reported as decoded and frame
    // 9 as not.
    return KXWritePacketFrameReport(writer, _tKXPacketFrameReport{frame, history, 0}) &&
           SendPacket(KX_PACKET_FRAME_REPORT, payload, KX_QUEUE_DATA);
}

std::vector<tReceivedFrame> CLoopbackTestClient::Frames()
{
    // This and the getters below return copies made under the lock, so a test can go through a
    // result while the engine thread adds more.
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_frames;
}

size_t CLoopbackTestClient::FrameCount()
{
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_frames.size();
}

std::string CLoopbackTestClient::VideoMethod()
{
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_videoMethod;
}

std::string CLoopbackTestClient::AudioMethod()
{
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_audioMethod;
}

std::vector<uint8_t> CLoopbackTestClient::InputSetupBytes()
{
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_inputSetup;
}

std::set<uint16_t> CLoopbackTestClient::AcknowledgedInputs()
{
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_acknowledged;
}

std::vector<uint8_t> CLoopbackTestClient::PauseConfirms()
{
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_pauseConfirms;
}

std::vector<uint8_t> CLoopbackTestClient::SaveResults()
{
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_saveResults;
}

tKXPacketID CLoopbackTestClient::ServerId()
{
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_serverId;
}

} // namespace kxtest
