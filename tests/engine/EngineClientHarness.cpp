#include "EngineClientHarness.h"

#include "coder/CoderStage.h"
#include "coder/Decoder.h"
#include "coder/VideoBuffer.h"
#include "support/TestSupport.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sstream>

namespace kxtest {

// ---- targets ----

void RecordingVideoTarget::DrawScreen(CVideoBuffer* picture, const FRAME_TYPE& type)
{
    // The hook runs before m_mutex is taken, so it may call Count or Last on this target without
    // deadlocking. It is read without the lock, so install it before drawing starts.
    if (m_onDraw)
        m_onDraw(picture, type);
    tDrawn drawn;
    drawn.type = type;
    if (m_keep.load()) {
        // -1 marks a call that came without a picture, which a default of 0 would confuse with
        // frame 0.
        drawn.frameNumber = picture ? picture->GetInfo().frameNumber : -1;
        drawn.width = GetWidth();
        drawn.height = GetHeight();
        drawn.aspect = GetAspect();
        if (picture && picture->GetData())
            drawn.bytes.assign(picture->GetData(), picture->GetData() + picture->GetLength());
        if (CKXDataDisplay* hud = FindDataDisplay(0)) {
            for (int i = 0; i < hud->GetDataDisplayCount(); ++i) {
                const HUDItemIndexOnScreen at(i);
                std::string value;
                const int itemType = hud->GetDataDisplayItemType(at);
                // Strings are taken as they are, both time types go through the time getter, and
                // every other type is read as an unsigned number. An unsigned item labelled Score
                // with value 5 is recorded as "Score=5".
                if (itemType == DATA_DISPLAY_ITEM_STRING)
                    value = hud->GetDataDisplayItemAsString(at);
                else if (itemType == DATA_DISPLAY_ITEM_TIME_UP || itemType == DATA_DISPLAY_ITEM_TIME_DOWN)
                    value = std::to_string(hud->GetDataDisplayItemAsTime(at));
                else
                    value = std::to_string(hud->GetDataDisplayItemAsUInt(at));
                drawn.hud.push_back(hud->GetDataDisplayItemLabel(at) + "=" + value);
            }
        }
    }
    // Locked only now, so that copying pixels and HUD text does not hold up a test polling the
    // counters.
    std::lock_guard<std::mutex> hold(m_mutex);
    ++m_count;
    // Three decoded pictures followed by a disconnection give a Count of 4 and a DecodedCount of
    // 3. Both advance even when pictures are not kept.
    if (type != FRAME_TYPE_DISCONNECTED)
        ++m_decoded;
    if (m_keep.load())
        m_drawn.push_back(std::move(drawn));
}

std::vector<tDrawn> RecordingVideoTarget::Drawn()
{
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_drawn;
}

size_t RecordingVideoTarget::Count()
{
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_count;
}

size_t RecordingVideoTarget::DecodedCount()
{
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_decoded;
}

tDrawn RecordingVideoTarget::Last()
{
    std::lock_guard<std::mutex> hold(m_mutex);
    // With nothing kept this is a default record, which reads as decoded frame 0; check Drawn for
    // emptiness where the difference matters.
    return m_drawn.empty() ? tDrawn{} : m_drawn.back();
}

bool RecordingInputTarget::OnInputSetup(const tKXPacketInputSetup& setup)
{
    ByteVector bytes;
    ByteWriter writer(bytes);
    KXWritePacketInputSetup(writer, setup);
    {
        // The inner scope releases the mutex before the base class handles the setup, so a test
        // may see the recorded bytes before that handling has finished.
        std::lock_guard<std::mutex> hold(m_mutex);
        m_setups.push_back(std::move(bytes));
    }
    return CKXInputBase::OnInputSetup(setup);
}

std::vector<ByteVector> RecordingInputTarget::Setups()
{
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_setups;
}

// ---- the capture coder ----

namespace {

const tCoderStageInfo kCaptureRows[] = {{1, "T", 0}};

class CCaptureStage : public CCoderStage {
public:
    CCaptureStage(eCoderClasses kind, tCaptureLog& log, const std::string& parameters) : CCoderStage(kind), m_log(log)
    {
        // Options must match exactly: "notruncate,corrupt" sets both, while a space after the
        // comma makes the second one unknown, and unknown options are ignored.
        std::stringstream in(parameters);
        std::string option;
        while (std::getline(in, option, ',')) {
            if (option == "notruncate")
                m_truncated = false;
            else if (option == "nocombine")
                m_combined = false;
            else if (option == "corrupt")
                m_corrupt = true;
        }
        // The announced picture is 16 by 16 XRGB whatever comes in; the bytes are passed on
        // unconverted, so their length need not fit that size.
        CVideoBufferInfo format;
        format.width = format.fullWidth = 16;
        format.height = format.fullHeight = 16;
        format.format = KX_FORMAT_XRGB;
        format.dataFormat = KX_FORMAT_DATA;
        m_outputFormats.push_back(format.Duplicate());
    }

    bool SetInputFormat(int count, const CDataBufferInfo* const*) override { return count == 1; }

    int Code(int input, int, eCodeFlags flags, CDataBuffer** inputs, CDataBuffer** outputs) override
    {
        CDataBuffer* in = inputs[0];
        ByteVector bytes(in->GetData(), in->GetData() + in->GetLength());
        {
            // Logged before the corrupt check, so calls that report corruption are recorded too.
            std::lock_guard<std::mutex> hold(m_log.mutex);
            m_log.inputs.push_back(input);
            m_log.flags.push_back(flags);
            m_log.buffers.push_back(bytes);
        }
        if (m_corrupt)
            return STAGE_CORRUPT;
        // The old output is cleared by the first Code of the next frame, not at the frame's end,
        // so the finished bytes stay readable in between. The flag starts true, so the very first
        // frame also begins at length 0.
        if (m_frameEnded) {
            outputs[0]->SetLength(0);
            m_frameEnded = false;
        }
        // Each packet is appended: packets of 10 and 6 bytes are written at 0 and 10 and leave a
        // length of 16.
        const size_t at = outputs[0]->GetLength();
        if (!outputs[0]->CheckAlloc(at + bytes.size()))
            return STAGE_ERROR;
        if (!bytes.empty())
            std::copy(bytes.begin(), bytes.end(), outputs[0]->GetData() + at);
        outputs[0]->SetLength(at + bytes.size());
        return STAGE_MORE_DATA;
    }

    int OnEndFrame(int, int, eCodeFlags, CDataBuffer**, CDataBuffer**) override
    {
        {
            std::lock_guard<std::mutex> hold(m_log.mutex);
            ++m_log.endFrames;
        }
        // True only if Code stored data since the last end. A second end in a row, or a frame
        // whose Code calls all reported corruption, yields no picture.
        const bool had = !m_frameEnded;
        m_frameEnded = true;
        return had ? STAGE_READY : STAGE_MORE_DATA;
    }

    bool SupportsCombinedPackets() const override { return m_combined; }
    bool SupportsTruncatedFrames() const override { return m_truncated; }

private:
    tCaptureLog& m_log;
    bool m_truncated = true;
    bool m_combined = true;
    bool m_corrupt = false;
    bool m_frameEnded = true;
};

} // namespace

CCoderStage* CCaptureCoder::CreateStage(eCoderClasses kind, unsigned long, const char* parameters, uint64_t flags)
{
    auto* stage = new CCaptureStage(kind, m_log, parameters ? parameters : "");
    stage->SetTableFlags(flags);
    return stage;
}

const tCoderStageInfo* CCaptureCoder::getCoderStage(unsigned index) const
{
    // The bound must agree with getNumCoderStages and the rows of kCaptureRows.
    return index < 1 ? &kCaptureRows[index] : nullptr;
}

unsigned CCaptureCoder::getNumCoderStages() const
{
    return 1;
}

TestEngineClient::TestEngineClient()
{
    // Client and server use different loopback addresses, which lets both bind the same RTP port
    // numbers.
    GetRTPClientSession().SetBindAddress(Ipv4(kClientAddress));
}

TestEngineClient::~TestEngineClient()
{
    StopThread();
    DisconnectAllConnections();
}

std::unique_ptr<CCoder> TestEngineClient::createCoder()
{
    // Decided at each coder's creation, so set useCapture before the stream is set up. The coder
    // refers to this client's log and must not outlive it.
    if (useCapture.load())
        return std::make_unique<CCaptureCoder>(capture);
    return CKXEngineClient::createCoder();
}

int TestEngineClient::Deliver(CKXConnection* connection, uint16_t type, const ByteVector& payload, uint32_t receiveTime)
{
    const tKXNetHeader header{type, static_cast<uint32_t>(payload.size())};
    return ProcessReceivePacket(connection, header, payload, receiveTime);
}

// ---- packets ----

ByteVector VideoPacketPayload(uint16_t frame, uint16_t packetIndex, uint16_t packetCount, std::span<const uint8_t> data,
                         bool key, unsigned streamId, bool withCount, uint16_t timestamp)
{
    tKXPacketAVdataHeader header;
    header.frameNumber = frame;
    header.timestamp = timestamp;
    header.flags = KXMakeAVFlags(true, key, streamId, 0, packetIndex, withCount);
    header.packetCount = packetCount;
    ByteVector payload;
    ByteWriter writer(payload);
    KXWritePacketAVdata(writer, header, data);
    return payload;
}

std::vector<ByteVector> VideoFramePayloads(uint16_t frame, std::span<const uint8_t> data, size_t packets, bool key,
                                      unsigned streamId)
{
    std::vector<ByteVector> payloads;
    // The first `extra` packets take one byte more: 10 bytes in 3 packets become 4, 3 and 3.
    // `packets` must not be 0, and packets beyond the number of bytes are empty.
    const size_t base = data.size() / packets;
    const size_t extra = data.size() % packets;
    size_t at = 0;
    for (size_t i = 0; i < packets; ++i) {
        const size_t n = base + (i < extra ? 1 : 0);
        // Only the first packet carries the key flag. All share the timestamp frame * 16, cut to
        // 16 bits: frame 5 gives 80 and frame 4096 wraps to 0.
        payloads.push_back(VideoPacketPayload(frame, static_cast<uint16_t>(i), static_cast<uint16_t>(packets),
                                              data.subspan(at, n), key && i == 0, streamId, true,
                                              static_cast<uint16_t>(frame * 16)));
        at += n;
    }
    return payloads;
}

ByteVector VideoSetupPayload(uint16_t width, uint16_t height, const std::string& method, unsigned streamId, float aspect)
{
    tKXPacketScreenHeader header;
    header.streamId = static_cast<uint16_t>(streamId);
    header.width = width;
    header.height = height;
    header.aspect = aspect;
    header.frameRateNumerator = 60;
    header.frameRateDenominator = 1;
    ByteVector payload;
    ByteWriter writer(payload);
    KXWritePacketVideoSetup(writer, header, method);
    return payload;
}

ByteVector IdPayload(tKXLibraryVersion version, uint8_t players, uint8_t mode, uint16_t rtpPort)
{
    tKXPacketID id;
    id.entityType = KX_ENTITY_GAME_SERVER;
    id.version = version;
    id.mode = mode;
    id.rtpPort = rtpPort;
    id.players = players;
    ByteVector payload;
    ByteWriter writer(payload);
    KXWritePacketID(writer, id);
    return payload;
}

// ---- the game server ----

RawGameServer::RawGameServer() : m_rtp(kServerAddress) {}

RawGameServer::~RawGameServer()
{
    m_rtp.Stop();
}

std::string RawGameServer::Address() const
{
    return std::string(kServerAddress) + ":" + std::to_string(TcpPort());
}

bool RawGameServer::Accept(std::chrono::milliseconds deadline)
{
    m_peer = m_listener.Accept(deadline);
    return m_peer.valid();
}

bool RawGameServer::SendTcp(uint16_t type, const ByteVector& payload)
{
    return m_peer.SendAll(Framed(type, payload));
}

namespace {

// Whether a UDP port is free on an address (it may be taken again before it is used).
bool udpPortFree(const char* address, uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in a = LoopbackAddress(address, port);
    // A port already in use makes the bind fail. The probe socket is closed straight away, since
    // the client must bind the port itself later.
    const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return free;
}

} // namespace

uint16_t RawGameServer::OpenRtp()
{
    // The client binds the same port pair on its own address once the ID names it.
    const uint16_t port = WithUdpPortPair([&](uint16_t p) {
        // For p = 40000 the client's address needs both 40000 and 40001. The probes come first
        // because a successful Open keeps hold of the ports.
        if (!udpPortFree(kClientAddress, p) || !udpPortFree(kClientAddress, static_cast<uint16_t>(p + 1)))
            return false;
        return m_rtp.Open(p) == 0;
    });
    if (port == 0)
        return 0;
    if (m_rtp.session().AddDestination(Ipv4(kClientAddress), port) != 0)
        return 0;
    m_rtp.Start();
    // Set last, so SendRtp keeps refusing if any earlier step failed.
    m_rtpOpen = true;
    return port;
}

bool RawGameServer::SendRtp(uint16_t type, const ByteVector& payload)
{
    ByteVector packet;
    ByteWriter writer(packet);
    KXWritePacket(writer, type, payload);
    return m_rtpOpen && m_rtp.session().SendPacket(packet.data(), packet.size(), KX_RTP_PAYLOAD_TYPE, false, 0) == 0;
}

std::vector<ByteVector> RawGameServer::RtpPackets(uint16_t type)
{
    std::vector<ByteVector> found;
    for (const tTakenPacket& taken : m_rtp.Taken()) {
        tKXNetHeader header;
        ByteReader reader(taken.payload.data(), taken.payload.size());
        // The header is examined only once it has been read, and its length must account for the
        // whole packet, so short packets and ones with trailing bytes are left out.
        if (KXReadNetHeader(reader, header) && header.type == type &&
            header.length + KX_NET_HEADER_SIZE == taken.payload.size())
            found.emplace_back(taken.payload.begin() + KX_NET_HEADER_SIZE, taken.payload.end());
    }
    return found;
}

} // namespace kxtest
