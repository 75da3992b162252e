// One game session of the headless client: an engine client with the recording targets,
// connected to a game server, an input thread that resends input history and (with a
// script) plays a fixed input pattern, and the figures printed once a second and at the
// end. The program headless-client runs one; the end-to-end tests drive it directly.
//
// Threads: the main thread builds the session, calls Start, Step (or Run) and Stop; the
// engine client's threads feed the targets; the "InputThread" submits input.
#pragma once

#include "HeadlessTargets.h"

#include "engine/KXEngineClient.h"
#include "osa/OSAEvent.h"
#include "osa/OSAThread.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

struct tHeadlessOptions {
    std::string server;        // "a.b.c.d:port"
    unsigned seconds = 0;      // 0: until the server ends the session
    unsigned connectTimeoutMs = 5000;
    bool script = false;       // the fixed input pattern
    unsigned scriptMs = 0;     // the button stops (released) after this long; 0: never
    // Local address of the RTP sockets; empty: 127.0.0.1 for another loopback server
    // address (so that the two ends of one port do not clash), else every interface.
    std::string bindAddress;
    int quality = 0;           // the stream quality the ID packet asks for
    // The session fails (exit 3) unless the video or audio setup's method string holds this.
    std::string expectVideo;
    std::string expectAudio;
    bool quiet = false;        // no line a second, only the summary
    // A diagnostics report this often, as the client's metrics do: each starts the loss and
    // health windows afresh, so the health recovers once the loss stops. 0: none.
    unsigned diagnosticsMs = 10000;
};

// What the input script does, from its start (once the server's ID has arrived).
struct tHeadlessScript {
    static constexpr uint32_t kButtonPeriodMs = 100; // player 0's button flips this often
    static constexpr uint16_t kButton = 0x0010;      // the first fire button
    static constexpr uint32_t kPauseAtMs = 1000;
    static constexpr uint32_t kResumeAtMs = 1500;
    static constexpr uint32_t kSaveAtMs = 2000;
    static constexpr uint32_t kLocalSlotAtMs = 2500; // player 1 joins briefly, then leaves
};

// Everything counted so far; any thread may take one.
struct tHeadlessFigures {
    double seconds = 0;
    bool connected = false;
    bool ended = false;        // the server ended the session
    bool connectFailed = false;
    int path = 0;              // 1 RTP, 0 TCP
    uint64_t framesDecoded = 0;
    uint64_t disconnectPictures = 0;
    uint32_t packetsLost = 0;
    CMsHistogram latency;      // packet to frame
    uint64_t inputsSent = 0;
    uint64_t inputsAcknowledged = 0;
    CMsHistogram roundTrip;
    int health = 0;
    int lowestHealth = 4;
    uint64_t audioBlocks = 0;
    double audioQueuedMs = 0;
    CMsHistogram audioQueued;
    int audioStops = 0;
    uint64_t inputSetups = 0;
    uint64_t pauseConfirms = 0;
    uint64_t saveResponses = 0;
    uint64_t gameEvents = 0;
    uint64_t buttonChanges = 0;
    uint64_t pausesSent = 0;
    uint64_t savesSent = 0;
    uint64_t localSlotsSent = 0;
    bool scriptDone = false;   // every step ran and the button stopped
    std::string videoMethod;
    std::string audioMethod;
};

// The engine client of the session: it notes the connection's result, the setups' method
// strings and the server's answers, then does what the engine client does.
class CHeadlessEngineClient : public CKXEngineClient {
public:
    // The threads call this object's own handlers: they stop before any part of it goes.
    ~CHeadlessEngineClient() override;

    // engine thread, each
    int ProcessConnectionResult(CKXConnection* connection, bool connected) override;
    int ProcessReceiveVideoSetupPacket(CKXConnection* connection, const tKXNetHeader& header,
                                       KXPayload payload) override;
    int ProcessReceiveAudioSetupPacket(CKXConnection* connection, const tKXNetHeader& header,
                                       KXPayload payload) override;
    int ProcessReceivePauseConfirm(CKXConnection* connection, const tKXNetHeader& header, KXPayload payload) override;
    int ProcessReceiveSaveResponse(CKXConnection* connection, const tKXNetHeader& header, KXPayload payload) override;

    bool ConnectFailed() const { return m_connectFailed.load(); }
    uint64_t PauseConfirms() const { return m_pauseConfirms.load(); }
    uint64_t SaveResponses() const { return m_saveResponses.load(); }
    std::string VideoMethod();
    std::string AudioMethod();

private:
    void RememberMethod(eCoderClasses kind, std::string& into);

    std::atomic<bool> m_connectFailed{false};
    std::atomic<uint64_t> m_pauseConfirms{0};
    std::atomic<uint64_t> m_saveResponses{0};
    CritSect m_methodLock{"HeadlessMethods"};
    std::string m_videoMethod; // guarded by m_methodLock
    std::string m_audioMethod; // guarded by m_methodLock
};

class CHeadlessSession {
public:
    explicit CHeadlessSession(const tHeadlessOptions& options);
    ~CHeadlessSession();
    CHeadlessSession(const CHeadlessSession&) = delete;
    CHeadlessSession& operator=(const CHeadlessSession&) = delete;

    // Before Start: sees every picture drawn (on the engine thread).
    void SetDrawObserver(CHeadlessVideoTarget::DrawObserver observer);
    // main thread: connects and starts the input thread. False with a message in error
    // for an address the client does not take.
    bool Start(std::string& error);
    // main thread: runs the script's main-thread steps that are due. True while the
    // session goes on: false once the server ended it, the connection failed or did not
    // come up in time, or the time limit passed.
    bool Step();
    // Runs the session to its end, printing a line a second to out (unless quiet) and the
    // summary; the program's exit status.
    int Run(FILE* out);
    // Stops the input thread and the engine client; idempotent.
    void Stop();

    tHeadlessFigures Figures();
    // The line a second: the figures since the last line, and what holds now.
    std::string SecondLine();
    // Player 0's HUD as the video target shows it: "label value" per item, by screen position.
    std::vector<std::string> HudItems();
    std::string Summary();
    // 0 ended by the server or the time limit, 1 no connection, 3 a codec not as expected.
    int ExitStatus();

    CHeadlessEngineClient& Client() { return *m_client; }
    CHeadlessVideoTarget& Video() { return m_video; }
    CHeadlessReportingTarget& Reporting() { return m_reporting; }
    CHeadlessAudioTarget& Audio() { return *m_audio; }

private:
    using Clock = std::chrono::steady_clock;
    static void InputThreadMain(void* self);
    // input thread
    void InputLoop();
    // input thread: how long to wait for the stored history packet's next resend, at most longest.
    uint32_t NextInputWaitMs(uint32_t now, uint32_t longest);
    // With nothing due the input thread still looks this often whether the session has input to send.
    static constexpr uint32_t kIdleInputWaitMs = 50;
    // True once the server's ID has come, so that input has somewhere to go.
    bool ReadyForInput() const;
    uint32_t ScriptElapsedMs() const;
    void NoteHealth();

    const tHeadlessOptions m_options;
    CHeadlessVideoTarget m_video;
    CHeadlessReportingTarget m_reporting;
    std::unique_ptr<CHeadlessAudioTarget> m_audio;
    std::unique_ptr<CHeadlessEngineClient> m_client;
    std::unique_ptr<CHeadlessInputTarget> m_input;

    Clock::time_point m_started;
    bool m_running = false;  // main thread
    bool m_setupFailed = false; // main thread
    bool m_stopped = false;  // main thread
    std::atomic<bool> m_scriptStarted{false};
    std::atomic<int64_t> m_scriptStartNs{0};
    // Written by the main thread, read by any.
    std::atomic<bool> m_pauseDone{false};
    std::atomic<bool> m_resumeDone{false};
    std::atomic<bool> m_saveDone{false};
    std::atomic<uint64_t> m_buttonChanges{0};
    std::atomic<uint64_t> m_pausesSent{0};
    std::atomic<uint64_t> m_savesSent{0};
    std::atomic<uint64_t> m_localSlotsSent{0};
    std::atomic<bool> m_scriptDone{false};
    std::atomic<int> m_lowestHealth{4};

    COSAEvent m_stopInput;
    std::atomic<bool> m_inputStop{false};
    COSAThread m_inputThread;

    // The line a second: what the last one counted.
    uint64_t m_lastFrames = 0;    // main thread
    Clock::time_point m_lastLine;   // main thread: when Run printed last
    Clock::time_point m_lastLineAt; // main thread: when SecondLine counted last
    Clock::time_point m_lastDiagnostics; // main thread
    std::string m_lastDiagnosticsJson;   // main thread
};
