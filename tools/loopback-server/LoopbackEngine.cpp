// The loopback engine's life, its clients and their RTP sessions, the frame clocks and the
// media they send.
#include "LoopbackEngine.h"

#include "LoopbackEncoder.h"

#include "coder/AudioBuffer.h"
#include "coder/VideoBuffer.h"
#include "engine/rtp/RTPLayerSession.h"
#include "log/KXLog.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace {

// Port pairs a new client's session may try before the client is turned away.
constexpr int kPortAttempts = 32;
// Start files the INI settings under this application index and LinkStream adds the coders under
// the same one, so the two must agree.
constexpr int kDisplayApplication = 0;

// "moving" is not one of the eTestPicture kinds, so it gets a flag of its own, which VideoTick
// looks at before m_picture.
bool IsMovingPicture(const std::string& name)
{
    return name == "moving";
}

// A name that is not known here falls back to Temporal instead of failing. "moving" lands there
// too, without effect, because m_movingPicture takes precedence.
eTestPicture PictureKind(const std::string& name)
{
    if (name == "runs")
        return eTestPicture::Runs;
    if (name == "literals")
        return eTestPicture::Literals;
    return eTestPicture::Temporal;
}

} // namespace

// Media and client input draw from separate impairment generators. The input one is seeded one
// higher, so that it does not repeat the media draws, and has zero delay and reorder shares, so
// input is either dropped or let through.
CLoopbackEngine::CLoopbackEngine(const tLoopbackServerOptions& options)
    : m_options(options),
      m_picture(PictureKind(options.picture)),
      m_movingPicture(IsMovingPicture(options.picture)),
      m_impairment(options.dropShare, options.delayShare, options.reorderShare, options.seed),
      m_inputDrops(options.inputDropShare, 0.0, 0.0, options.seed + 1)
{
    SetEntityType(KX_ENTITY_GAME_SERVER);
}

CLoopbackEngine::~CLoopbackEngine()
{
    // The threads must be joined while this class's members and overrides still exist, since they
    // use both. After an explicit Shutdown this call returns at once.
    Shutdown();
}

bool CLoopbackEngine::Start()
{
    // The parsed address is kept for the network thread, which binds each client's RTP session to
    // it in AssignRTPSession.
    if (!kxrtp::RTPParseIPv4Address(m_options.address, m_bindAddress)) {
        KXLogLine(LOG_LEVEL_ERROR, "LoopbackServer: '%s' is not a dotted IPv4 address", m_options.address.c_str());
        return false;
    }
    // An empty path means no settings file and leaves m_ini empty; a path that is given must load,
    // or the start fails.
    if (!m_options.iniFile.empty() && !m_ini.LoadFromFile(m_options.iniFile.c_str())) {
        KXLogLine(LOG_LEVEL_ERROR, "LoopbackServer: the settings file '%s' could not be read whole",
                  m_options.iniFile.c_str());
        return false;
    }
    // Settings and player slots go in before Setup, because m_ini may be read by the engine thread
    // from then on and must not change any more.
    SetApplicationSettings(kDisplayApplication, m_ini);
    SetupPlayerSlots(m_options.players);
    if (!Setup(m_options.iniFile.empty() ? nullptr : m_options.iniFile.c_str()))
        return false;
    // AnyPeerOnRtp later compares each connection's packet counter with its threshold; a threshold
    // of -1 rules RTP out there.
    SetTCPPacketThresholdAllConnections(m_options.tcpPacketThreshold);
    return true;
}

void CLoopbackEngine::Shutdown()
{
    // The exchange lets one caller through, so a second call, such as the destructor's, does
    // nothing.
    if (m_shutDown.exchange(true))
        return;
    // The engine thread goes first: it runs the clocks and removes clients, so once it has
    // stopped, the session pointers collected below are not pulled away by it.
    StopThread();
    // Joined outside the lock, which the threads being joined have no business waiting for.
    std::vector<CLoopbackRTPSession*> sessions;
    {
        CritSectScope hold(m_clientsLock);
        for (auto& [record, client] : m_clients) {
            if (client->session)
                sessions.push_back(client->session.get());
        }
    }
    // The RTP threads feed packets into the engine's queue, so they end before the connections
    // they name are dropped.
    for (CLoopbackRTPSession* session : sessions)
        session->StopThread();
    DisconnectAllConnections();
    // Clients accepted but never added (their ID came never) go with their sessions.
    std::map<const tEngineConnectInfo*, std::unique_ptr<tClient>> left;
    {
        CritSectScope hold(m_clientsLock);
        // Swapping under the lock and letting the local map go at the end of the function destroys
        // the sessions without holding m_clientsLock.
        left.swap(m_clients);
    }
}

void CLoopbackEngine::GetAcceptIdentity(tKXLibraryVersion& version, uint8_t& players)
{
    version = m_options.version;
    players = m_options.players;
}

// Each counter is atomic and read by itself, so any thread may call this, but the result is no
// single instant: while media flows, related values such as packets and frames can be slightly out
// of step.
tLoopbackServerStats CLoopbackEngine::GetStats() const
{
    tLoopbackServerStats s;
    const tCounters& c = m_counters;
    s.connections = c.connections;
    s.clientsStarted = c.clientsStarted;
    s.handshakes = c.handshakes;
    s.framesSent = c.framesSent;
    s.audioBlocksSent = c.audioBlocksSent;
    s.videoPackets = c.videoPackets;
    s.audioPackets = c.audioPackets;
    s.mediaPacketsByTcp = c.mediaPacketsByTcp;
    s.mediaPacketsByRtp = c.mediaPacketsByRtp;
    s.dropped = c.dropped;
    s.delayed = c.delayed;
    s.reordered = c.reordered;
    s.inputPackets = c.inputPackets;
    s.inputHistoryPackets = c.inputHistoryPackets;
    s.inputRecordsNew = c.inputRecordsNew;
    s.inputRecordsRepeated = c.inputRecordsRepeated;
    s.keyItems = c.keyItems;
    s.inputsAcknowledged = c.inputsAcknowledged;
    s.frameDebugPackets = c.frameDebugPackets;
    s.frameReports = c.frameReports;
    s.frameReportsOK = c.frameReportsOK;
    s.keyFramesAsked = c.keyFramesAsked;
    s.pauseControls = c.pauseControls;
    s.saves = c.saves;
    s.localPlayerSlots = c.localPlayerSlots;
    s.refusedPackets = c.refusedPackets;
    s.inputDatagramsDropped = c.inputDatagramsDropped;
    s.hudUpdates = m_hudUpdates.load();
    s.gameEvents = m_gameEvents.load();
    return s;
}

// Returns the flag and not the result of the wait, so a limit reached just as the time runs out
// still counts. VideoTick sets the flag before the event, so a thread woken by the event finds it
// true.
bool CLoopbackEngine::WaitUntilFramesSent(uint32_t timeoutMs)
{
    if (m_framesDone.load())
        return true;
    m_framesSentEvent.WaitEvent(timeoutMs);
    return m_framesDone.load();
}

namespace {

bool IsInputPacket(uint16_t type)
{
    return type == KX_PACKET_INPUT || type == KX_PACKET_INPUT_HISTORY;
}

} // namespace

// Runs on the RTP thread of the client concerned, so several calls can overlap; the packet reaches
// its handler later, on the engine thread.
void CLoopbackEngine::QueueClientPacket(CKXConnection* connection, const tKXNetHeader& header, KXPayload payload,
                                        uint32_t receiveTime)
{
    if (IsInputPacket(header.type)) {
        if (m_options.inputDropShare > 0.0) {
            // The lock covers the draw alone. It is released before the observer runs, so a slow
            // observer does not hold up the draws of other clients.
            CritSectScope hold(m_inputDropLock);
            // A dropped packet returns before the observer and the queue, so to both it is as if
            // it had been lost on the way.
            if (m_inputDrops.Next() == eLoopbackImpairment::Drop) {
                ++m_counters.inputDatagramsDropped;
                return;
            }
        }
        if (m_inputObserver)
            m_inputObserver(header, payload, true);
    }
    QueueReceivedPacket(connection, header, payload, receiveTime);
}

// The path of packets that came over the connection itself and not by RTP, hence the false given
// to the observer. The input drop share does not apply here.
void CLoopbackEngine::OnReceivePacket(CKXConnection* connection, const tKXNetHeader& header, KXPayload payload)
{
    if (IsInputPacket(header.type) && m_inputObserver)
        m_inputObserver(header, payload, false);
    CKXEngine::OnReceivePacket(connection, header, payload);
}

std::unique_ptr<CCoder> CLoopbackEngine::createCoder()
{
    tLoopbackCodingSettings settings;
    settings.audioBlockSamples = static_cast<int>(m_options.audioBlockSamples);
    settings.frameRate = static_cast<int>(m_options.fps);
    // The cap keeps the unsigned option within int: 3,000,000,000 becomes 1,000,000,000, whereas a
    // plain cast could turn negative.
    settings.videoBitRate = static_cast<int>(std::min<unsigned>(m_options.videoBitRate, 1'000'000'000u));
    return std::make_unique<CLoopbackEncoder>(settings);
}

// Returns the lower port of a pair, or 0 if none was found. The upper port is not tested and the
// lower is released again, so the session's own bind may still fail; AssignRTPSession therefore
// tries several times.
uint16_t CLoopbackEngine::ProbeFreePortPair(uint32_t bindAddress)
{
    // The kernel hands out a free port; the session then binds it and the one above.
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        return 0;
    // The port stays zero in this address, which asks the kernel to choose one; getsockname then
    // reads back what it chose.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(bindAddress);
    socklen_t length = sizeof address;
    uint16_t port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    close(fd);
    // Port 65535 has no port above it for the second half of the pair, so it is treated like a
    // failure.
    return port < 65535 ? port : 0;
}

// Listener's network thread.
bool CLoopbackEngine::AssignRTPSession(tEngineConnectInfo* record)
{
    if (!record || !record->Connection())
        return false;
    // Counted before the checks below, so a client turned away for its address or for want of
    // ports is included.
    ++m_counters.connections;
    uint32_t clientAddress = 0;
    if (!kxrtp::RTPParseIPv4Address(record->Connection()->GetAddress(), clientAddress)) {
        KXLogLine(LOG_LEVEL_ERROR, "LoopbackServer: client address '%s' is not IPv4", record->Connection()->GetAddress());
        return false;
    }
    auto client = std::make_unique<tClient>();
    // Ends with the first session that could be created. A failed Create discards its session and
    // the next round tries another port.
    for (int attempt = 0; attempt < kPortAttempts && !client->session; ++attempt) {
        uint16_t port = 0;
        if (m_options.rtpPort != 0) {
            CritSectScope hold(m_clientsLock);
            // With a configured base of 5000 the pairs are 5000, 5002, 5004 and so on. The counter
            // is shared by all clients and moves on after failed attempts too; the numbers of
            // clients that left are not handed out again.
            const unsigned next = m_options.rtpPort + 2u * m_nextPortPair++;
            port = next < 65535 ? static_cast<uint16_t>(next) : 0;
        } else {
            port = ProbeFreePortPair(m_bindAddress);
        }
        // Zero means that the configured range has run past the last usable pair or that the probe
        // failed, and further attempts are given up.
        if (port == 0)
            break;
        auto session = std::make_unique<CLoopbackRTPSession>();
        if (session->Create(this, m_bindAddress, port, clientAddress))
            client->session = std::move(session);
    }
    if (!client->session) {
        KXLogLine(LOG_LEVEL_ERROR, "LoopbackServer: no free RTP port pair for %s", record->Connection()->GetAddress());
        return false;
    }
    KXLogLine(LOG_LEVEL_INFO, "LoopbackServer: client %s:%s gets RTP port %d", record->Connection()->GetAddress(),
              record->Connection()->GetService(), client->session->GetPort());
    // The entry goes into the table without its record, which addRTPDestination fills in later.
    // Until then the idle step does no handshake accounting for it.
    CritSectScope hold(m_clientsLock);
    m_clients[record] = std::move(client);
    return true;
}

// Listener's network thread, once the record is in the engine's list.
void CLoopbackEngine::addRTPDestination(uint32_t ipv4Address, tEngineConnectInfo* record)
{
    // Trades the raw pointer for shared ownership, so the record outlives its place in the
    // engine's list for as long as the client entry holds it. The lookup comes before
    // m_clientsLock is taken, so the two are not nested.
    std::shared_ptr<tEngineConnectInfo> shared = record ? FindConnectionInfo(record->Connection()) : nullptr;
    CLoopbackRTPSession* session = nullptr;
    {
        CritSectScope hold(m_clientsLock);
        const auto found = m_clients.find(record);
        // Without a table entry or a listed record the session thread is not started.
        if (found == m_clients.end() || !shared)
            return;
        found->second->record = shared;
        session = found->second->session.get();
    }
    // The session gets its record and its destination before its thread starts, so the thread
    // finds both in place from its first packet.
    session->SetConnectInfo(shared);
    // The destination uses the session's own port number, so the client is expected to receive on
    // the same number that the server bound.
    CRTPSession::CheckError(session->AddDestination(ipv4Address, session->GetPort()), __LINE__);
    session->StartThread();
}

// Gives 0 when the connection has no record or no client entry.
uint16_t CLoopbackEngine::getRTPPort(CKXConnection* connection)
{
    const std::shared_ptr<tEngineConnectInfo> record = FindConnectionInfo(connection);
    CritSectScope hold(m_clientsLock);
    const auto found = m_clients.find(record.get());
    return found != m_clients.end() && found->second->session ? found->second->session->GetPort() : 0;
}

// The table keeps ownership: the pointer holds until the client's entry is removed in
// DisconnectConnection or Shutdown.
CRTPSession* CLoopbackEngine::GetRTPSession(tEngineConnectInfo* record)
{
    CritSectScope hold(m_clientsLock);
    const auto found = m_clients.find(record);
    return found != m_clients.end() ? found->second->session.get() : nullptr;
}

// Copies what the lock guards, so the caller can work through the clients without holding it. The
// raw pointers stay good on the engine thread because DisconnectConnection removes entries on that
// same thread, and a client added meanwhile does not move the others.
std::vector<CLoopbackEngine::tClientView> CLoopbackEngine::ClientViews()
{
    std::vector<tClientView> views;
    CritSectScope hold(m_clientsLock);
    for (auto& [record, client] : m_clients)
        views.push_back({client.get(), client->session.get(), client->record});
    return views;
}

// The result is used after the lock is released, which holds on the engine thread because entries
// are removed there.
CLoopbackEngine::tClient* CLoopbackEngine::FindClient(const tEngineConnectInfo* record)
{
    CritSectScope hold(m_clientsLock);
    const auto found = m_clients.find(record);
    return found != m_clients.end() ? found->second.get() : nullptr;
}

// Also hands back the shared record, which keeps it alive while the caller works on it. The record
// can be set although the result is null, when the connection has no client entry.
CLoopbackEngine::tClient* CLoopbackEngine::FindClient(CKXConnection* connection,
                                                      std::shared_ptr<tEngineConnectInfo>& record)
{
    record = FindConnectionInfo(connection);
    return record ? FindClient(record.get()) : nullptr;
}

// engine thread
void CLoopbackEngine::DisconnectConnection(tEngineConnectInfo* record, bool alreadyClosed)
{
    CKXEngine::DisconnectConnection(record, alreadyClosed);
    // The entry is moved out under the lock, and its thread is joined after the lock is released.
    // The record pointer serves as a mere map key here, so the lookup works even after the base
    // call has let the record go.
    std::unique_ptr<tClient> gone;
    {
        CritSectScope hold(m_clientsLock);
        const auto found = m_clients.find(record);
        if (found != m_clients.end()) {
            gone = std::move(found->second);
            m_clients.erase(found);
        }
    }
    if (gone) {
        KXLogLine(LOG_LEVEL_INFO, "LoopbackServer: a client left");
        // The thread is joined before the entry, and the session with it, is destroyed at the end
        // of the function.
        if (gone->session)
            gone->session->StopThread();
    }
    // A coder the last client took with it is not the stream's any more.
    if (m_video && !CheckCoderAvailable(m_video))
        m_video = nullptr;
    if (m_audio && !CheckCoderAvailable(m_audio))
        m_audio = nullptr;
}

// engine thread
void CLoopbackEngine::ProcessEngineIdle()
{
    for (const tClientView& view : ClientViews()) {
        if (view.session)
            CRTPSession::CheckError(view.session->NATKeepAlive(), __LINE__);
        // The record is null until addRTPDestination has run. The flag makes a handshake count
        // once per client, though this step sees its success again on every pass.
        if (view.record && !view.client->handshakeCounted && view.record->handshakeSucceeded.load()) {
            view.client->handshakeCounted = true;
            ++m_counters.handshakes;
            KXLogLine(LOG_LEVEL_INFO, "LoopbackServer: RTP handshake with %s succeeded",
                      view.record->Connection()->GetAddress());
        }
    }
    // The base engine's idle step runs no handshake; a server's hellos are what let a
    // client's handshake succeed.
    AttemptRTPHandshake();
}

// One command code carries three kinds of delayed work, told apart by the address in m_item: a
// video tick, an audio tick or a delayed packet, whose coder class travels in m_frame. Every other
// command goes to the base engine.
int CLoopbackEngine::ProcessEngineCommand(CKXEngineCmd& command)
{
    if (command.m_command != CMD_VIDEOPACKETSEND)
        return CKXEngine::ProcessEngineCommand(command);
    if (command.m_item == &m_videoClock)
        VideoTick();
    else if (command.m_item == &m_audioClock)
        AudioTick();
    else if (command.m_item == &m_delayTag)
        SendBytes(static_cast<eCoderClasses>(command.m_frame), command.m_payload);
    return 1;
}

// Gives the connection a coder whose method wraps the decoder's: a decoder method "X" is asked for
// as "[LB:X]". Returns null, logged, if no coder could be had.
CCoderInfo* CLoopbackEngine::LinkStream(eCoderClasses kind, const std::string& decoderMethod,
                                        tEngineConnectInfo& record)
{
    bool shared = false;
    CCoderInfo* info = AllocateCoder(kind, 0, CLoopbackEncoder::MethodFor(decoderMethod).c_str(), &shared);
    if (!info) {
        KXLogLine(LOG_LEVEL_ERROR, "LoopbackServer: no %s coder for '%s'", kind == CODER_CLASS_AUDIO ? "audio" : "video",
                  decoderMethod.c_str());
        return nullptr;
    }
    // Packets leave through OnCoderOutput, so the sink has to be in place before the first Code
    // call.
    info->coder->SetOutputSink(this);
    AddApplicationCoder(kDisplayApplication, info);
    LinkCoderToConnection(info, &record);
    return info;
}

// Checks the stored pointer against the engine's coders before each use, because a coder can go
// away with its last client. Callers must be ready for null.
CCoderInfo* CLoopbackEngine::CurrentCoder(eCoderClasses kind)
{
    CCoderInfo* info = kind == CODER_CLASS_AUDIO ? m_audio : m_video;
    return info && CheckCoderAvailable(info) ? info : nullptr;
}

// The clock's address is the tag that ProcessEngineCommand compares, and dueTime is an absolute
// time of the engine's time provider, not a delay.
void CLoopbackEngine::Schedule(void* clock, uint32_t dueTime)
{
    auto command = std::make_unique<CKXEngineCmd>(CMD_VIDEOPACKETSEND, nullptr);
    command->m_item = clock;
    QueueDelayedEngineCommand(std::move(command), dueTime);
}

// A clock already running is left alone, so a further client joins the stream without resetting
// its timing. Clocks started in one call share the same start, which gives audio and video
// timestamps a common zero.
void CLoopbackEngine::StartClocks()
{
    const uint32_t now = GetTimeProvider().GetTime();
    if (CurrentCoder(CODER_CLASS_VIDEO) && !m_videoClock.running) {
        m_videoClock = tClock{true, now, 0};
        Schedule(&m_videoClock, now);
    }
    if (CurrentCoder(CODER_CLASS_AUDIO) && !m_audioClock.running) {
        m_audioClock = tClock{true, now, 0};
        Schedule(&m_audioClock, now);
    }
}

void CLoopbackEngine::VideoTick()
{
    if (m_framesDone.load())
        return;
    CCoderInfo* info = CurrentCoder(CODER_CLASS_VIDEO);
    if (!info) {
        // The last client left: the clock starts again with the next one.
        m_videoClock.running = false;
        return;
    }
    auto* coder = static_cast<CLoopbackEncoder*>(info->coder.get());
    const tLoopbackSourceFormat* source = coder->SourceFormat();
    // The picture follows the frames sent and not the ticks, so a frame that failed to code is
    // tried again with the same index.
    const uint64_t index = m_counters.framesSent.load();
    if (source) {
        const std::vector<uint8_t> pixels =
            m_movingPicture
                ? KXConvertRgbaPicture(KXMakeMovingPicture(source->width, source->height, static_cast<int>(index)),
                                       source->format)
                : KXMakeTestPicture(m_picture, source->format, source->width, source->height, static_cast<int>(index));
        CVideoBuffer picture;
        if (picture.CreateFromRawData(source->format, source->height, source->width, pixels.data())) {
            const uint32_t now = GetTimeProvider().GetTime();
            // Milliseconds since the clock started, cut to 16 bits: 70,000 ms is sent as 4,464.
            coder->SetFrameTimestamp(static_cast<uint16_t>(now - m_videoClock.start));
            // Read before Code and EndFrame, so that the key-frame record, the log and the input
            // acknowledgement all name the frame being coded.
            const uint16_t frame = coder->GetFrameNo();
            // With an interval of 30, frames 0, 30 and 60 are key frames; 0 turns the periodic
            // ones off and leaves those asked for.
            const bool key = (m_options.keyInterval != 0 && index % m_options.keyInterval == 0) || m_keyFrameAsked;
            // The first frame is recorded even without the key flag, so m_lastKeyFrame has a real
            // value from the start. The request is cleared before Code, so that a failure below
            // can raise it again.
            if (key || index == 0) {
                m_keyFrameAsked = false;
                m_lastKeyFrame = frame;
            }
            const eCoderResult result =
                coder->Code(0, &picture, key ? CODE_FLAG_LAST_PIECE | CODE_FLAG_KEY_FRAME : CODE_FLAG_LAST_PIECE);
            coder->EndFrame();
            if (result != CR_READY) {
                KXLogLine(LOG_LEVEL_ERROR, "LoopbackServer: frame %d was not coded (%s)", frame,
                          eCoderResultToString(result));
                // The coder's reference has moved on to a picture the client never got: the
                // next frame must not depend on it.
                m_keyFrameAsked = true;
            } else {
                // The packets have already gone through OnCoderOutput inside Code, so during frame
                // n the counter there still reads n.
                ++m_counters.framesSent;
                AcknowledgeInputs(frame);
                SendGameTick(m_counters.framesSent.load());
            }
        }
    }
    // Ticks advance even when no frame was sent, so a failed frame costs its slot and the later
    // ones keep their times.
    ++m_videoClock.ticks;
    if (m_options.frames != 0 && m_counters.framesSent.load() >= m_options.frames) {
        KXLogLine(LOG_LEVEL_INFO, "LoopbackServer: %u frames sent", m_options.frames);
        // A packet held back for the next one has none to wait for any more.
        if (m_holding) {
            m_holding = false;
            SendBytes(m_heldKind, m_held);
        }
        // Set before the event, for the sake of WaitUntilFramesSent. No further tick is scheduled,
        // and the audio clock stops at its next tick.
        m_framesDone = true;
        m_framesSentEvent.SetEvent();
        return;
    }
    // Reckoned from the start and not from the last tick, so rounding does not add up: at 60
    // frames a second the ticks fall at 16, 33 and 50 ms.
    Schedule(&m_videoClock, m_videoClock.start + static_cast<uint32_t>(m_videoClock.ticks * 1000 / m_options.fps));
}

void CLoopbackEngine::AudioTick()
{
    CCoderInfo* info = CurrentCoder(CODER_CLASS_AUDIO);
    if (!info || m_framesDone.load()) {
        m_audioClock.running = false;
        return;
    }
    auto* coder = static_cast<CLoopbackEncoder*>(info->coder.get());
    const tLoopbackSourceFormat* source = coder->SourceFormat();
    // Besides a missing format this keeps out a zero rate, by which the timestamp and the next due
    // time are divided.
    if (!source || source->sampleRate <= 0) {
        m_audioClock.running = false;
        return;
    }
    const uint64_t rate = static_cast<uint64_t>(source->sampleRate);
    const uint64_t block = static_cast<uint64_t>(source->blockSamples);
    const uint32_t now = GetTimeProvider().GetTime();
    // How many blocks should have gone out by now, the first being due at once. With 48,000 Hz and
    // blocks of 480 samples, 25 ms give 2 + 1 = 3.
    const uint64_t due = static_cast<uint64_t>(now - m_audioClock.start) * rate / (1000 * block) + 1;
    // The generator is kept from block to block so that the tone runs on, and is replaced when the
    // rate or the channel count changes.
    if (!m_tone || m_tone->GetSampleRate() != source->sampleRate || m_tone->GetChannels() != source->channels)
        m_tone = std::make_unique<CToneGenerator>(m_options.toneHz, source->sampleRate, source->channels, 8000.0);
    // A late tick sends every overdue block in one go.
    while (m_audioClock.ticks < due) {
        m_samples.clear();
        m_tone->Next(block, m_samples);
        CAudioBuffer samples;
        if (!samples.CreateFromRawData(KX_AUDIO_PCM, source->channels, 16, static_cast<unsigned>(rate),
                                       static_cast<int>(block), reinterpret_cast<const uint8_t*>(m_samples.data())))
            break;
        // Taken from the block's place in the stream and not from the clock, so blocks sent
        // together in a catch-up still lie evenly apart: block 3 of 10 ms blocks gets 30.
        coder->SetFrameTimestamp(static_cast<uint16_t>(m_audioClock.ticks * block * 1000 / rate));
        if (coder->Code(0, &samples, CODE_FLAG_LAST_PIECE) == CR_READY)
            ++m_counters.audioBlocksSent;
        coder->EndFrame();
        ++m_audioClock.ticks;
    }
    // Rounded up so that the next tick finds a block due. With 1,024 samples at 44,100 Hz, block 1
    // is due after 23.2 ms: a tick at 23 would still compute one block and send nothing, one at 24
    // computes two.
    const uint64_t nextMs = (m_audioClock.ticks * block * 1000 + rate - 1) / rate;
    Schedule(&m_audioClock, m_audioClock.start + static_cast<uint32_t>(nextMs));
}

// One qualifying peer is enough. It must have a threshold other than -1, a packet counter that has
// reached it, and a successful handshake; with a threshold of 5, a counter of 4 does not yet
// qualify.
bool CLoopbackEngine::AnyPeerOnRtp(const CCoderInfo& coderInfo)
{
    for (const tEngineConnectInfo* record : coderInfo.sendsToConnections) {
        const int threshold = record->tcpPacketThreshold.load();
        if (threshold != -1 && record->iRTPPacketWaitCounter.load() >= threshold &&
            record->handshakeSucceeded.load())
            return true;
    }
    return false;
}

// Sends a packet that was delayed or held back. It goes past OnCoderOutput, so the packet is
// neither counted nor impaired a second time, and it is discarded if the stream's coder has gone
// meanwhile. Audio bytes use the video buffer too, as a mere container.
void CLoopbackEngine::SendBytes(eCoderClasses kind, const std::vector<uint8_t>& bytes)
{
    CCoderInfo* info = CurrentCoder(kind);
    CVideoBuffer packet;
    if (!info || !packet.OverwriteFromData(bytes.data(), bytes.size(), false))
        return;
    SendOutputPacketImmediate(info->coder.get(), &packet);
}

void CLoopbackEngine::OnCoderOutput(CCoder* coder, CDataBuffer* buffer, bool)
{
    CCoderInfo* info = FindCoderInfo(coder);
    if (!info || !buffer)
        return;
    const eCoderClasses kind = coder->GetCoderClass();
    // Counted before the impairment, so dropped packets are part of the packet totals.
    ++(kind == CODER_CLASS_AUDIO ? m_counters.audioPackets : m_counters.videoPackets);
    const bool rtp = AnyPeerOnRtp(*info);
    ++(rtp ? m_counters.mediaPacketsByRtp : m_counters.mediaPacketsByTcp);

    bool holdThis = false;
    // framesSent rises after a frame's packets, so a limit of 10 impairs frames 0 to 9. Zero sets
    // no limit.
    const bool lossy = m_options.lossFrames == 0 || m_counters.framesSent.load() < m_options.lossFrames;
    // Packets that no peer would get by RTP are left unimpaired. The draw is made once per packet
    // and holds for all its receivers.
    if (rtp && lossy && m_impairment.Active()) {
        // The delayed or held packet is sent after this call has returned, so it needs its own
        // copy of the bytes.
        const std::vector<uint8_t> bytes(buffer->GetData(), buffer->GetData() + buffer->GetLength());
        switch (m_impairment.Next()) {
        case eLoopbackImpairment::Drop:
            ++m_counters.dropped;
            return;
        case eLoopbackImpairment::Delay: {
            ++m_counters.delayed;
            auto command = std::make_unique<CKXEngineCmd>(CMD_VIDEOPACKETSEND, nullptr);
            command->m_item = &m_delayTag;
            command->m_frame = static_cast<uint32_t>(kind);
            command->m_payload = bytes;
            QueueDelayedEngineCommand(std::move(command), GetTimeProvider().GetTime() + m_options.delayMs);
            return;
        }
        case eLoopbackImpairment::Reorder:
            // One packet is held at a time. If one is waiting already, this packet is sent
            // normally and so releases it.
            if (!m_holding) {
                ++m_counters.reordered;
                m_holding = true;
                m_heldKind = kind;
                m_held = bytes;
                holdThis = true;
            }
            break;
        case eLoopbackImpairment::Send:
            break;
        }
    }
    // m_holding alone would not do here, since it is also true when an earlier packet is waiting
    // for this one.
    if (holdThis)
        return;
    SendOutputPacketImmediate(coder, buffer);
    // The held packet follows the one just sent: of packets 1 and 2 with 1 held, the client is
    // sent 2, then 1. The next packet may belong to the other stream, which is why the held one's
    // class was stored. Dropped and delayed packets return earlier and leave it waiting.
    if (m_holding) {
        m_holding = false;
        SendBytes(m_heldKind, m_held);
    }
}
