// The loopback game server's edition of the engine: the engine's server paths, one RTP
// session per client (with its own port pair), an idle step that keeps the hello
// handshake and the keep-alives going, the frame clocks that code and send the moving
// test picture and the tone, and the handlers of every client packet.
//
// Threads: the listener's network thread takes new clients (AssignRTPSession,
// addRTPDestination, getRTPPort); each client's RTP thread queues its packets; the
// engine thread does everything else: clocks, coding, sending, handlers. The client table
// is under "LoopbackClients"; what a client's entry holds beyond its session is the
// engine thread's.
#pragma once

#include "LoopbackImpairment.h"
#include "LoopbackOptions.h"
#include "LoopbackRTPSession.h"

#include "coder/Coder.h"
#include "encoders/AudioTone.h"
#include "encoders/H264Pictures.h"
#include "encoders/TestPictures.h"
#include "engine/KXEngine.h"
#include "osa/CritSect.h"
#include "osa/INIdata.h"
#include "osa/OSAEvent.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

// What the server counted so far.
struct tLoopbackServerStats {
    uint64_t connections = 0;     // accepted
    uint64_t clientsStarted = 0;  // sent their ID and got the setups
    uint64_t handshakes = 0;      // RTP handshakes that succeeded from the server's side
    uint64_t framesSent = 0;      // video frames coded and sent
    uint64_t audioBlocksSent = 0;
    uint64_t videoPackets = 0;
    uint64_t audioPackets = 0;
    uint64_t mediaPacketsByTcp = 0;
    uint64_t mediaPacketsByRtp = 0;
    uint64_t dropped = 0;
    uint64_t delayed = 0;
    uint64_t reordered = 0;
    uint64_t inputPackets = 0;        // KX_PACKET_INPUT
    uint64_t inputHistoryPackets = 0; // KX_PACKET_INPUT_HISTORY
    uint64_t inputRecordsNew = 0;     // history records not seen before
    uint64_t inputRecordsRepeated = 0;
    uint64_t keyItems = 0;
    uint64_t inputsAcknowledged = 0;
    uint64_t frameDebugPackets = 0;
    uint64_t frameReports = 0;
    uint64_t frameReportsOK = 0;
    uint64_t keyFramesAsked = 0; // by a report of a corrupt frame
    uint64_t pauseControls = 0;
    uint64_t saves = 0;
    uint64_t localPlayerSlots = 0;
    uint64_t refusedPackets = 0; // client packets that did not parse
    uint64_t inputDatagramsDropped = 0; // input by RTP dropped on arrival, as asked
    uint64_t hudUpdates = 0;     // HUD update packets sent
    uint64_t gameEvents = 0;     // whole game events sent
};

class CLoopbackEngine : public CKXEngine, public CCoderOutputSink {
public:
    // Told of every client input packet as it arrives, before the engine thread sees it:
    // on the client's RTP thread (overRtp) or its network thread. Not told of the dropped.
    using ClientInputObserver = std::function<void(const tKXNetHeader& header, KXPayload payload, bool overRtp)>;

    explicit CLoopbackEngine(const tLoopbackServerOptions& options);
    ~CLoopbackEngine() override;

    // Reads the INI data and starts the engine thread. False (logged) on a setting it cannot use.
    bool Start();
    // Stops the engine thread, every RTP session and every connection. Not on the engine thread.
    void Shutdown();
    tLoopbackServerStats GetStats() const;
    // Waits until the frame limit was reached; true once it was.
    bool WaitUntilFramesSent(uint32_t timeoutMs);
    bool FramesDone() const { return m_framesDone.load(); }

    // RTP thread: a client packet the RTP session took, for the engine thread.
    void QueueClientPacket(CKXConnection* connection, const tKXNetHeader& header, KXPayload payload,
                           uint32_t receiveTime);
    // Before Start.
    void SetClientInputObserver(ClientInputObserver observer) { m_inputObserver = std::move(observer); }
    // network thread: input is shown to the observer, then handled as the engine does.
    void OnReceivePacket(CKXConnection* connection, const tKXNetHeader& header, KXPayload payload) override;

    // The engine's edition hooks.
    CRTPSession* GetRTPSession(tEngineConnectInfo* record) override;
    bool AssignRTPSession(tEngineConnectInfo* record) override;
    void addRTPDestination(uint32_t ipv4Address, tEngineConnectInfo* record) override;
    uint16_t getRTPPort(CKXConnection* connection) override;
    std::unique_ptr<CCoder> createCoder() override;
    void processRTPThread() override {}
    void ProcessEngineIdle() override;
    int ProcessEngineCommand(CKXEngineCmd& command) override;
    void DisconnectConnection(tEngineConnectInfo* record, bool alreadyClosed) override;

    // Client packets, engine thread (LoopbackClientPackets.cpp).
    int ProcessReceiveIdPacket(CKXConnection* connection, const tKXNetHeader& header, KXPayload payload) override;
    int ProcessReceiveInputPacket(CKXConnection* connection, const tKXNetHeader& header, KXPayload payload,
                                  uint32_t receiveTime) override;
    int ProcessReceiveInputHistoryPacket(CKXConnection* connection, const tKXNetHeader& header, KXPayload payload,
                                         uint32_t receiveTime) override;
    int ProcessReceiveFrameReport(CKXConnection* connection, const tKXNetHeader& header, KXPayload payload) override;
    int ProcessReceivePauseControl(CKXConnection* connection, const tKXNetHeader& header, KXPayload payload) override;
    int ProcessReceiveSave(CKXConnection* connection, const tKXNetHeader& header, KXPayload payload) override;
    int ProcessReceiveLocalPlayerSlot(CKXConnection* connection, const tKXNetHeader& header,
                                      KXPayload payload) override;

    // Engine thread, from inside a coder's Code: one packet of a frame.
    void OnCoderOutput(CCoder* coder, CDataBuffer* buffer, bool lastPiece) override;

protected:
    void GetAcceptIdentity(tKXLibraryVersion& version, uint8_t& players) override;

private:
    struct tClient {
        // Guarded by m_clientsLock: the session, made when accepted, and the record, set
        // once the record is in the engine's list.
        std::unique_ptr<CLoopbackRTPSession> session;
        std::shared_ptr<tEngineConnectInfo> record;
        // Engine thread from here on.
        bool started = false;
        bool handshakeCounted = false;
        bool haveHistory = false;
        uint16_t lastSequence = 0;
        std::vector<std::pair<uint16_t, uint32_t>> pendingInputs; // input index, receive time
    };
    // A client as the engine thread works on it: the parts guarded by the table's lock,
    // copied out under it.
    struct tClientView {
        tClient* client;
        CLoopbackRTPSession* session;
        std::shared_ptr<tEngineConnectInfo> record;
    };
    struct tClock {
        bool running = false;
        uint32_t start = 0;
        uint64_t ticks = 0;
    };

    // engine thread
    std::vector<tClientView> ClientViews();
    tClient* FindClient(const tEngineConnectInfo* record);
    tClient* FindClient(CKXConnection* connection, std::shared_ptr<tEngineConnectInfo>& record);
    void StartClient(tClient& client, const std::shared_ptr<tEngineConnectInfo>& record, KXPayload idPayload);
    CCoderInfo* LinkStream(eCoderClasses kind, const std::string& decoderMethod, tEngineConnectInfo& record);
    void StartClocks();
    void VideoTick();
    void AudioTick();
    void Schedule(void* clock, uint32_t dueTime);
    void AcknowledgeInputs(uint16_t frame);
    // engine thread (LoopbackGame.cpp): the HUD items' setups for a starting client; after
    // each frame sent, the HUD updates and the game event that are due.
    void SendHudSetup(tEngineConnectInfo& record);
    void SendGameTick(uint64_t framesSent);
    void ApplyInput(tClient& client, tEngineConnectInfo& record, KXPayload input, uint32_t receiveTime);
    bool AnyPeerOnRtp(const CCoderInfo& coderInfo);
    void SendBytes(eCoderClasses kind, const std::vector<uint8_t>& bytes);
    CCoderInfo* CurrentCoder(eCoderClasses kind);
    uint16_t ProbeFreePortPair(uint32_t bindAddress);

    const tLoopbackServerOptions m_options;
    CINIdata m_ini; // read by Start before the engine thread runs, then only read
    uint32_t m_bindAddress = 0;

    CritSect m_clientsLock{"LoopbackClients"};
    std::map<const tEngineConnectInfo*, std::unique_ptr<tClient>> m_clients; // guarded by m_clientsLock
    unsigned m_nextPortPair = 0;                                             // guarded by m_clientsLock

    // Engine thread.
    CCoderInfo* m_video = nullptr;
    CCoderInfo* m_audio = nullptr;
    tClock m_videoClock;
    tClock m_audioClock;
    eTestPicture m_picture = eTestPicture::Temporal;
    bool m_movingPicture = false; // the smooth scene of the H.264 tests instead
    // A client reported a frame after the last key frame corrupt: the next frame is one.
    bool m_keyFrameAsked = false;
    uint16_t m_lastKeyFrame = 0;
    std::unique_ptr<CToneGenerator> m_tone;
    CLoopbackImpairment m_impairment;
    bool m_holding = false; // a packet held back behind the next one
    eCoderClasses m_heldKind = CODER_CLASS_VIDEO;
    std::vector<uint8_t> m_held;
    int m_delayTag = 0; // its address tags the commands that carry a delayed packet
    std::vector<int16_t> m_samples;

    ClientInputObserver m_inputObserver; // set before Start, then only read
    CritSect m_inputDropLock{"LoopbackInputDrops"};
    CLoopbackImpairment m_inputDrops; // guarded by m_inputDropLock: every client's RTP thread draws

    COSAEvent m_framesSentEvent;
    std::atomic<bool> m_framesDone{false};
    std::atomic<bool> m_shutDown{false};

    struct tCounters {
        std::atomic<uint64_t> connections{0}, clientsStarted{0}, handshakes{0}, framesSent{0}, audioBlocksSent{0},
            videoPackets{0}, audioPackets{0}, mediaPacketsByTcp{0}, mediaPacketsByRtp{0}, dropped{0}, delayed{0},
            reordered{0}, inputPackets{0}, inputHistoryPackets{0}, inputRecordsNew{0}, inputRecordsRepeated{0},
            keyItems{0}, inputsAcknowledged{0}, frameDebugPackets{0}, frameReports{0}, frameReportsOK{0}, keyFramesAsked{0},
            pauseControls{0}, saves{0}, localPlayerSlots{0}, refusedPackets{0}, inputDatagramsDropped{0};
    };
    std::atomic<uint64_t> m_hudUpdates{0};
    std::atomic<uint64_t> m_gameEvents{0};
    mutable tCounters m_counters;
};
