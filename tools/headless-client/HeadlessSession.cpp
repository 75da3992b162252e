/*
 * Connects an engine client to a game server with recording targets in place of a front end, and
 * turns what they record into printed lines and an exit status. Start wires the targets in, opens
 * the connection and launches the input thread. The main thread then polls Step, which decides
 * when the session is over and sends the timed pause, resume and save, while the input thread
 * resends input history and plays the button pattern. The two threads share the script's progress
 * through atomics; codec method strings come from the engine thread under a lock. Stop joins the
 * input thread before it stops the client.
 */
#include "HeadlessSession.h"

#include "coder/CoderTypes.h"
#include "engine/CoderInfo.h"
#include "engine/EngineConnectInfo.h"
#include "engine/KXPacketGame.h"
#include "log/KXLog.h"
#include "osa/OSATime.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cinttypes>
#include <cstdarg>

namespace {

// The save the script asks for: small, and plainly a test's.
constexpr const char* kScriptSaveJson = "{\"slot\":\"headless\"}";

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...)
{
    // Text beyond 1023 characters is cut, and vsnprintf still ends it with a zero. Summary
    // therefore builds its report from several calls, one for each line.
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

// The host part of "a.b.c.d:port" as a host-order address; 0 when it does not read.
uint32_t HostOf(const std::string& server)
{
    const std::string host = server.substr(0, server.find(':'));
    in_addr address{};
    return inet_pton(AF_INET, host.c_str(), &address) == 1 ? ntohl(address.s_addr) : 0;
}

} // namespace

// ---- the engine client ----

CHeadlessEngineClient::~CHeadlessEngineClient()
{
    // Once this body returns, virtual calls reach the base class's handlers and the members here
    // are destroyed, so the base destructor would be too late a place to stop the thread.
    StopThread();
    DisconnectAllConnections();
}

int CHeadlessEngineClient::ProcessConnectionResult(CKXConnection* connection, bool connected)
{
    // One failed result marks the session for good, since nothing clears the flag. The main thread
    // picks it up through ConnectFailed: Step ends the session and ExitStatus gives 1.
    if (!connected)
        m_connectFailed = true;
    return CKXEngineClient::ProcessConnectionResult(connection, connected);
}

// engine thread: the method string of the coder the setup just made, for the summary.
void CHeadlessEngineClient::RememberMethod(eCoderClasses kind, std::string& into)
{
    // The string is copied out before the lock is taken, so the lock covers just the move and a
    // reader does not wait for the coder lookup. Without a coder of this kind an empty string is
    // stored, which Summary prints as "none".
    CCoderInfo* coder = FindFirstCoder(kind);
    std::string method = coder ? coder->methodString : std::string();
    CritSectScope hold(m_methodLock);
    into = std::move(method);
}

int CHeadlessEngineClient::ProcessReceiveVideoSetupPacket(CKXConnection* connection, const tKXNetHeader& header,
                                                          KXPayload payload)
{
    // The base handler has to run first, because it makes the coder whose method string is read
    // next. A later setup replaces the string, so the summary shows the last one.
    const int result = CKXEngineClient::ProcessReceiveVideoSetupPacket(connection, header, payload);
    RememberMethod(CODER_CLASS_VIDEO, m_videoMethod);
    return result;
}

int CHeadlessEngineClient::ProcessReceiveAudioSetupPacket(CKXConnection* connection, const tKXNetHeader& header,
                                                          KXPayload payload)
{
    const int result = CKXEngineClient::ProcessReceiveAudioSetupPacket(connection, header, payload);
    RememberMethod(CODER_CLASS_AUDIO, m_audioMethod);
    return result;
}

int CHeadlessEngineClient::ProcessReceivePauseConfirm(CKXConnection* connection, const tKXNetHeader& header,
                                                      KXPayload payload)
{
    // Counted before the base class handles the packet, so the count does not depend on the result
    // it returns.
    ++m_pauseConfirms;
    return CKXEngineClient::ProcessReceivePauseConfirm(connection, header, payload);
}

int CHeadlessEngineClient::ProcessReceiveSaveResponse(CKXConnection* connection, const tKXNetHeader& header,
                                                      KXPayload payload)
{
    ++m_saveResponses;
    return CKXEngineClient::ProcessReceiveSaveResponse(connection, header, payload);
}

std::string CHeadlessEngineClient::VideoMethod()
{
    // Hands out a copy made under the lock, since the engine thread may replace the string while
    // the session runs.
    CritSectScope hold(m_methodLock);
    return m_videoMethod;
}

std::string CHeadlessEngineClient::AudioMethod()
{
    CritSectScope hold(m_methodLock);
    return m_audioMethod;
}

// ---- the session ----

CHeadlessSession::CHeadlessSession(const tHeadlessOptions& options)
    : m_options(options), m_audio(std::make_unique<CHeadlessAudioTarget>()),
      m_client(std::make_unique<CHeadlessEngineClient>())
{
    // Built once the client exists, because it is given the client's raw pointer; ownership stays
    // with m_client.
    m_input = std::make_unique<CHeadlessInputTarget>(m_client.get());
}

CHeadlessSession::~CHeadlessSession()
{
    // InputLoop uses m_client until it returns, so its thread must be joined before the client is
    // destroyed.
    Stop();
    // The client goes first: it detaches the targets it refers to.
    m_client.reset();
}

void CHeadlessSession::SetDrawObserver(CHeadlessVideoTarget::DrawObserver observer)
{
    // DrawScreen reads the observer on the engine thread without a lock, so it has to be in place
    // before pictures can arrive.
    m_video.SetDrawObserver(std::move(observer));
}

bool CHeadlessSession::Start(std::string& error)
{
    uint32_t bind = 0;
    if (!m_options.bindAddress.empty()) {
        in_addr address{};
        if (inet_pton(AF_INET, m_options.bindAddress.c_str(), &address) != 1) {
            error = "the bind address \"" + m_options.bindAddress + "\" is not a.b.c.d";
            return false;
        }
        bind = ntohl(address.s_addr);
    } else {
        const uint32_t host = HostOf(m_options.server);
        constexpr uint32_t kLoopbackClient = 0x7F000001u; // 127.0.0.1
        if ((host >> 24) == 127 && host != kLoopbackClient)
            bind = kLoopbackClient;
    }
    // The bind address, targets, quality and packet observer are all handed over before Setup
    // opens the connection, so the server's first packets already find them in place.
    m_client->GetRTPClientSession().SetBindAddress(bind);
    m_client->SetVideoTarget(&m_video);
    // The target starts muted for a front end to unmute; with none, sound plays at once.
    m_audio->unmute();
    m_client->SetAudioTarget(m_audio.get());
    m_client->SetInputTarget(m_input.get());
    m_client->SetReportingTarget(&m_reporting);
    m_client->SetPreConnectionStreamQuality(m_options.quality);
    // The lambda holds this, which stays valid because the session's destructor destroys the
    // client while m_video still exists.
    m_client->SetVideoPacketObserver([this](uint16_t frame, const tKXPacketAVdataHeader&, const uint8_t*, size_t,
                                            uint32_t receiveTime) { m_video.NotePacket(frame, receiveTime); });

    // The clock starts before Setup, so the time spent connecting counts towards both the connect
    // timeout and the time limit in Step.
    m_started = Clock::now();
    m_lastLine = m_started;
    m_lastLineAt = m_started;
    m_lastDiagnostics = m_started;
    tKXServerAddress parsed;
    // A malformed address is an error of Start. A failed Setup is not: Start can still return
    // true, the first Step then returns false, and Run prints its summary and returns 1.
    if (!KXParseServerAddress(m_options.server.c_str(), parsed)) {
        error = "the server address \"" + m_options.server + "\" is not a.b.c.d:port";
        return false;
    }
    // The address reads, so a false here is a connection that could not be opened.
    m_setupFailed = !m_client->Setup(m_options.server.c_str());
    m_running = true;
    // The event is checked before the thread is created, because InputLoop waits on it in each
    // round.
    if (!m_stopInput.IsValid() || !m_inputThread.CreateThread(&CHeadlessSession::InputThreadMain, this, "InputThread")) {
        error = "the input thread could not start";
        return false;
    }
    return true;
}

void CHeadlessSession::Stop()
{
    // Run calls Stop at its end and the destructor calls it again; the second call returns here.
    if (m_stopped)
        return;
    m_stopped = true;
    m_running = false;
    // The flag is set before the event, so the woken thread finds it at the check after its wait
    // and leaves without sending more input. The join comes before StopThread, so the loop makes
    // no calls into a client that is being stopped.
    m_inputStop = true;
    m_stopInput.SetEvent();
    if (m_inputThread.Started())
        m_inputThread.WaitTerminate(COSAThread::OSA_WAIT_FOREVER_MS);
    m_client->StopThread();
}

void CHeadlessSession::InputThreadMain(void* self)
{
    KXLogRegisterThread("InputThread");
    static_cast<CHeadlessSession*>(self)->InputLoop();
}

bool CHeadlessSession::ReadyForInput() const
{
    // IsConnected can still hold after the server has ended the session, so IsDisconnected is
    // checked too. A player count above zero is taken as the sign that the server's ID has
    // arrived.
    return m_client->IsConnected() && !m_client->IsDisconnected() && m_client->GetMaxPlayers() > 0;
}

uint32_t CHeadlessSession::ScriptElapsedMs() const
{
    // The start is kept as an integer count so that it fits an atomic: the input thread writes it
    // and the main thread reads it too. Call this only once m_scriptStarted is true; before that
    // the start is 0 and the result means nothing.
    const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
    return static_cast<uint32_t>((now - m_scriptStartNs.load()) / 1000000);
}

// input thread
void CHeadlessSession::InputLoop()
{
    // With 0 here the first press goes out as soon as the script starts.
    uint32_t nextButtonAt = 0;
    bool pressed = false;
    bool slotDone = false;
    const auto button = static_cast<eKXDigitalJoystick>(tHeadlessScript::kButton);
    uint32_t waitMs = 1;
    while (!m_inputStop.load()) {
        COSAThread::BlockIfFrozen();
        // Sleeps until the next resend or script step is due; a stop wakes it at once.
        m_stopInput.WaitEvent(waitMs);
        if (m_inputStop.load())
            break;
        const uint32_t now = OSA_ReadAccurateMillisecondTimer();
        // Resending comes before the script checks below, so it goes on without a script, while
        // the script waits for the session, and after its last step.
        m_client->CheckResubmitInputs(now);
        // While the script runs the wait is at most 1 ms, so that its steps fall on time.
        // Otherwise it lasts until the next resend, or kIdleInputWaitMs if that is sooner.
        waitMs = NextInputWaitMs(now, m_options.script && !m_scriptDone.load() ? 1u : kIdleInputWaitMs);
        if (!m_options.script)
            continue;
        if (!m_scriptStarted.load()) {
            if (!ReadyForInput())
                continue;
            // The start is stored before the flag, so a main thread that sees m_scriptStarted also
            // reads the right start.
            m_scriptStartNs =
                std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
            m_scriptStarted = true;
        }
        if (m_client->IsDisconnected())
            continue;
        const uint32_t elapsed = ScriptElapsedMs();
        // The pattern may only end with the button released. With scriptMs 1050 the flip at 1000
        // presses it, so it is not over at 1050; the flip at 1100 releases it and the next round
        // finds it over. With scriptMs 0 it does not end, and m_scriptDone stays false.
        const bool buttonOver = m_options.scriptMs != 0 && elapsed >= m_options.scriptMs && !pressed;
        // The slot step has to be behind as well: with scriptMs 1000 the button stops then, but
        // the script is done only after the slot step at 2500.
        if (buttonOver && slotDone)
            m_scriptDone = true;
        if (!buttonOver && elapsed >= nextButtonAt) {
            pressed = !pressed;
            m_client->SubmitJoystickInput(0, 0, button, pressed);
            ++m_buttonChanges;
            // The period is added to the due time, not to elapsed, so small delays do not add up:
            // a flip due at 300 and sent at 303 leaves the next one at 400. If that flip is sent
            // at 750 instead, 400 is already past and the next is due at 850.
            nextButtonAt += tHeadlessScript::kButtonPeriodMs;
            // After a stall the pattern goes on from now rather than catching up in a burst.
            if (elapsed >= nextButtonAt)
                nextButtonAt = elapsed + tHeadlessScript::kButtonPeriodMs;
        }
        if (!slotDone && elapsed >= tHeadlessScript::kLocalSlotAtMs) {
            // A second local player presses and releases once, then leaves its slot.
            m_client->SubmitJoystickInput(1, 0, button, true);
            m_client->SubmitJoystickInput(1, 0, button, false);
            m_client->SubmitPlayerDisconnected(1);
            ++m_localSlotsSent;
            slotDone = true;
        }
    }
}

uint32_t CHeadlessSession::NextInputWaitMs(uint32_t now, uint32_t longest)
{
    uint32_t next = 0;
    // With no resend time to wait for, the caller's longest wait applies.
    if (!m_client->GetNextResendTime(next))
        return longest;
    // Wrap-aware: a time already passed is due now.
    const auto until = static_cast<int32_t>(next - now);
    // With next 5 and now 0xFFFFFFFE the difference is 7 ms despite the wrap; with next 90 and now
    // 100 it is -10, which becomes 1. The floor of 1 keeps InputLoop from asking for a zero wait.
    return until <= 1 ? 1u : std::min(static_cast<uint32_t>(until), longest);
}

void CHeadlessSession::NoteHealth()
{
    // Readings before the first decoded picture are left out, so the session's start does not set
    // the lowest health.
    if (m_video.Decoded() == 0)
        return;
    const int health = m_reporting.GetSmoothedConnectionHealth();
    // A failed exchange reloads lowest, and the loop ends once the stored value is no higher than
    // health. So a higher reading cannot overwrite a lower one.
    int lowest = m_lowestHealth.load();
    while (health < lowest && !m_lowestHealth.compare_exchange_weak(lowest, health)) {
    }
}

bool CHeadlessSession::Step()
{
    if (!m_running || m_setupFailed || m_client->ConnectFailed())
        return false;
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - m_started).count();
    // The timeout applies only until the connection is up; after that the time limit below and the
    // server decide the end.
    if (!m_client->IsConnected() && elapsed > static_cast<int64_t>(m_options.connectTimeoutMs))
        return false;
    if (m_client->IsDisconnected())
        return false;
    // Widened before the multiplication: 5000000 seconds times 1000 does not fit in 32 bits.
    if (m_options.seconds && elapsed >= static_cast<int64_t>(m_options.seconds) * 1000)
        return false;
    NoteHealth();
    if (m_options.diagnosticsMs != 0 && m_client->IsConnected() &&
        Clock::now() - m_lastDiagnostics >= std::chrono::milliseconds(m_options.diagnosticsMs)) {
        // The next report is counted from now, so a late Step moves the later ones back instead of
        // bunching them.
        m_lastDiagnostics = Clock::now();
        m_lastDiagnosticsJson = m_client->DiagGetJSON();
    }
    if (!m_options.script || !m_scriptStarted.load())
        return true;
    // Each step sets its flag before it acts and so is tried once. A late call still keeps their
    // order: if the first Step comes at 2100, pause, resume and save all run in it.
    const uint32_t t = ScriptElapsedMs();
    if (!m_pauseDone && t >= tHeadlessScript::kPauseAtMs) {
        m_pauseDone = true;
        // The session has started its game: pause confirmations are the client's to follow.
        m_client->ClientTakeOverPauseControl();
        m_client->PauseGame();
        ++m_pausesSent;
    }
    if (!m_resumeDone && t >= tHeadlessScript::kResumeAtMs) {
        m_resumeDone = true;
        m_client->ResumeGame(CKXEngineClient::RESUME_GAME);
        // A resume counts as a pause request too, so a script that ran both shows 2 in the
        // summary.
        ++m_pausesSent;
    }
    if (!m_saveDone && t >= tHeadlessScript::kSaveAtMs) {
        m_saveDone = true;
        // A save that could not be sent is logged and not tried again. m_saveDone is set all the
        // same, so scriptDone tells that the step ran, not that it succeeded.
        if (m_client->SendSaveRequest(0, kScriptSaveJson))
            ++m_savesSent;
        else
            KXLogLine(LOG_LEVEL_WARNING, "Headless script: the save request was not sent: %s",
                      m_client->GetSaveError().c_str());
    }
    return true;
}

int CHeadlessSession::Run(FILE* out)
{
    COSAEvent tick; // never set: the main thread's pace
    while (Step()) {
        // The event stays unset, so the wait runs out and Step is called about every 10 ms.
        tick.WaitEvent(10);
        if (!m_options.quiet && Clock::now() - m_lastLine >= std::chrono::seconds(1)) {
            // Moving on by exactly one second keeps the lines from drifting. After a stall of
            // three seconds the missed lines follow one per round; their rates stay right because
            // SecondLine measures its own span.
            m_lastLine += std::chrono::seconds(1);
            std::fprintf(out, "%s\n", SecondLine().c_str());
            std::fflush(out);
        }
    }
    // Stopping first settles the counters, so that Summary and ExitStatus, which each take their
    // own figures, judge the same state.
    Stop();
    std::fprintf(out, "%s", Summary().c_str());
    std::fflush(out);
    return ExitStatus();
}

tHeadlessFigures CHeadlessSession::Figures()
{
    // Each figure is read by itself, so a set taken while the session runs can mix slightly
    // different moments.
    tHeadlessFigures f;
    f.seconds = std::chrono::duration<double>(Clock::now() - m_started).count();
    f.connected = m_client->IsConnected();
    f.ended = m_client->IsConnected() && m_client->IsDisconnected();
    // A connection that is not up yet counts as failed too, so figures taken early in a session
    // show connectFailed as true.
    f.connectFailed = m_setupFailed || m_client->ConnectFailed() || !m_client->IsConnected();
    f.path = m_client->GetConnectionType();
    f.framesDecoded = m_video.Decoded();
    f.disconnectPictures = m_video.DisconnectionPictures();
    f.packetsLost = m_client->GetPacketsLostTotal();
    f.latency = m_video.TotalLatency();
    f.inputsSent = m_reporting.InputsSent();
    f.inputsAcknowledged = m_reporting.InputsAcknowledged();
    f.roundTrip = m_reporting.TotalRoundTrip();
    f.health = m_reporting.GetSmoothedConnectionHealth();
    f.lowestHealth = m_lowestHealth.load();
    f.audioBlocks = m_audio->Blocks();
    f.audioQueuedMs = m_audio->QueuedMs();
    f.audioQueued = m_audio->TotalQueued();
    f.audioStops = m_audio->Stops();
    f.inputSetups = m_input->Setups();
    f.pauseConfirms = m_client->PauseConfirms();
    f.saveResponses = m_client->SaveResponses();
    f.gameEvents = m_reporting.GameEvents();
    f.buttonChanges = m_buttonChanges.load();
    f.pausesSent = m_pausesSent.load();
    f.savesSent = m_savesSent.load();
    f.localSlotsSent = m_localSlotsSent.load();
    // m_scriptDone covers the input thread's button and slot steps, the other three flags the
    // steps run by Step.
    f.scriptDone = m_scriptDone.load() && m_pauseDone && m_resumeDone && m_saveDone;
    f.videoMethod = m_client->VideoMethod();
    f.audioMethod = m_client->AudioMethod();
    return f;
}

namespace {

std::string Percentiles(const CMsHistogram& h)
{
    // Dashes keep "nothing measured" apart from a real 0 ms.
    if (h.Count() == 0)
        return "p50 - p99 -";
    return Format("p50 %u p99 %u", h.Percentile(0.50), h.Percentile(0.99));
}

} // namespace

std::string CHeadlessSession::SecondLine()
{
    // Each Take hands over what came in since the previous one, so a second caller of SecondLine
    // would split the figures between the two.
    const CMsHistogram latency = m_video.TakeLatency();
    const CMsHistogram roundTrip = m_reporting.TakeRoundTrip();
    const Clock::time_point now = Clock::now();
    const uint64_t frames = m_video.Decoded();
    const double span = std::chrono::duration<double>(now - m_lastLineAt).count();
    // The rate uses the time really passed: 90 new frames in 1.5 s give 60.0 fps. A span of zero
    // gives 0 instead of a division by zero.
    const double rate = span > 0 ? static_cast<double>(frames - m_lastFrames) / span : 0.0;
    m_lastFrames = frames;
    m_lastLineAt = now;
    const int health = m_reporting.GetSmoothedConnectionHealth();
    return Format("%6.1f s  frames %" PRIu64 "  %5.1f fps  packet-to-frame %s ms  input round trip %s ms"
                  "  health %d %s  audio queued %.1f ms  %s",
                  std::chrono::duration<double>(now - m_started).count(), frames, rate, Percentiles(latency).c_str(),
                  Percentiles(roundTrip).c_str(), health, connectionHealthString(health), m_audio->QueuedMs(),
                  m_client->GetConnectionType() == 1 ? "RTP" : "TCP");
}

std::vector<std::string> CHeadlessSession::HudItems()
{
    std::vector<std::string> items;
    CKXDataDisplay* hud = m_video.FindDataDisplay(0);
    // Without a display for player 0 the list is empty, and Summary leaves out its hud line.
    if (!hud)
        return items;
    for (int i = 0; i < hud->GetDataDisplayCount(); ++i) {
        const HUDItemIndexOnScreen at(i);
        const int type = hud->GetDataDisplayItemType(at);
        std::string value;
        // The type decides which getter fits; a type that is neither a string nor a time is read
        // as an unsigned number.
        if (type == DATA_DISPLAY_ITEM_STRING)
            value = hud->GetDataDisplayItemAsString(at);
        else if (type == DATA_DISPLAY_ITEM_TIME_UP || type == DATA_DISPLAY_ITEM_TIME_DOWN)
            value = std::to_string(hud->GetDataDisplayItemAsTime(at)) + " ms";
        else
            value = std::to_string(hud->GetDataDisplayItemAsUInt(at));
        items.push_back(hud->GetDataDisplayItemLabel(at) + " " + value);
    }
    return items;
}

std::string CHeadlessSession::Summary()
{
    const tHeadlessFigures f = Figures();
    // The order matters: a failed connection is told first, then an end by the server. Whatever
    // remains is put down to the time limit, even when Summary is called while the session still
    // runs.
    const char* how = f.connectFailed ? "no connection to the server"
                      : f.ended       ? "the server ended the session"
                                      : "the time limit ended the session";
    std::string text = Format("summary: %.1f s, %s\n", f.seconds, how);
    text += Format("  video: %" PRIu64 " frames decoded (%.1f fps), packet-to-frame %s max %u ms, %u packets lost,"
                   " method %s\n",
                   f.framesDecoded, f.seconds > 0 ? static_cast<double>(f.framesDecoded) / f.seconds : 0.0,
                   Percentiles(f.latency).c_str(), f.latency.Max(), f.packetsLost,
                   f.videoMethod.empty() ? "none" : f.videoMethod.c_str());
    text += Format("  input: %" PRIu64 " sent, %" PRIu64 " acknowledged, round trip %s max %u ms; %" PRIu64
                   " input setups\n",
                   f.inputsSent, f.inputsAcknowledged, Percentiles(f.roundTrip).c_str(), f.roundTrip.Max(),
                   f.inputSetups);
    if (m_options.script)
        text += Format("  script: %" PRIu64 " button changes, %" PRIu64 " pause requests (%" PRIu64
                       " confirmed), %" PRIu64 " saves (%" PRIu64 " answered), %" PRIu64 " local player slots\n",
                       f.buttonChanges, f.pausesSent, f.pauseConfirms, f.savesSent, f.saveResponses,
                       f.localSlotsSent);
    text += Format("  health: %d %s now, lowest %d %s; %" PRIu64 " game events\n", f.health,
                   connectionHealthString(f.health), f.lowestHealth, connectionHealthString(f.lowestHealth),
                   f.gameEvents);
    // Joined as strings and not through Format, so a long HUD is not cut at its buffer size.
    std::string hud;
    for (const std::string& item : HudItems())
        hud += (hud.empty() ? "" : ", ") + item;
    if (!hud.empty())
        text += "  hud: " + hud + "\n";
    text += Format("  audio: %" PRIu64 " blocks, queued %s ms, method %s\n", f.audioBlocks,
                   Percentiles(f.audioQueued).c_str(), f.audioMethod.empty() ? "none" : f.audioMethod.c_str());
    return text;
}

int CHeadlessSession::ExitStatus()
{
    const tHeadlessFigures f = Figures();
    // Tested before the codecs, because a session that did not connect would otherwise fail an
    // expected codec and return 3 instead of 1.
    if (f.connectFailed)
        return 1;
    // Any part of the method string may match. If no setup arrived the string is empty, so a codec
    // that was asked for then fails.
    if (!m_options.expectVideo.empty() && f.videoMethod.find(m_options.expectVideo) == std::string::npos)
        return 3;
    if (!m_options.expectAudio.empty() && f.audioMethod.find(m_options.expectAudio) == std::string::npos)
        return 3;
    return 0;
}
