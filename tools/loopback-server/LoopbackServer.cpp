/*
 * Runs the engine and the TCP listener as one unit and formats the final counts. Start brings the
 * engine up first, makes it the sink for new connections and polls until the listener is bound.
 * Run blocks on the engine's frame count and then calls Stop, which takes the two down in the
 * opposite order. Two flags make Start and Stop take effect once each.
 */
#include "LoopbackServer.h"

#include "log/KXLog.h"
#include "osa/OSATime.h"

#include <chrono>
#include <cinttypes>
#include <thread>

namespace {

constexpr uint32_t kListenWaitMs = 5000;

} // namespace

CLoopbackServer::CLoopbackServer(const tLoopbackServerOptions& options) : m_options(options), m_engine(options) {}

// Also covers a Start that failed halfway, which leaves a running engine behind; after Run this
// does nothing.
CLoopbackServer::~CLoopbackServer()
{
    Stop();
}

bool CLoopbackServer::Start()
{
    if (m_started)
        return false;
    // Set before anything can fail, so a failed Start cannot be tried again on the same object.
    m_started = true;
    if (!m_engine.Start())
        return false;
    const std::string port = std::to_string(m_options.port);
    m_listener.SetupConnection(KX_CONN_LISTEN, KX_PROTOCOL_STREAM, m_options.address.c_str(), port.c_str());
    // Set before Open, so the first client accepted already has the engine to go to.
    m_listener.SetNewConnectionSink(&m_engine);
    if (!m_listener.Open()) {
        KXLogLine(LOG_LEVEL_ERROR, "LoopbackServer: the listener could not start");
        return false;
    }
    // The listener's thread binds; the port is known once it listens.
    const uint32_t start = OSA_ReadMillisecondTimer();
    while (m_listener.GetState() != CKXConnection::STATE_LISTENING) {
        // The unsigned difference stays right when the timer wraps: from 0xFFFFFFF0 to 0x10 is 32
        // ms.
        if (OSA_ReadMillisecondTimer() - start > kListenWaitMs) {
            KXLogLine(LOG_LEVEL_ERROR, "LoopbackServer: could not listen on %s:%s", m_options.address.c_str(),
                      port.c_str());
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    KXLogLine(LOG_LEVEL_IMPORTANT, "LoopbackServer: listening on %s:%d", m_options.address.c_str(), GetPort());
    return true;
}

uint16_t CLoopbackServer::GetPort() const
{
    return m_listener.GetLocalPort();
}

bool CLoopbackServer::Run()
{
    // 60 seconds become 60000 ms; 0 waits for the frame limit alone.
    const uint32_t limitMs = m_options.seconds == 0 ? OSA_WAIT_FOREVER : m_options.seconds * 1000u;
    const bool framesDone = m_engine.WaitUntilFramesSent(limitMs);
    Stop();
    return framesDone;
}

void CLoopbackServer::Stop()
{
    if (m_stopped)
        return;
    m_stopped = true;
    // The listener goes first, so no new connection reaches an engine that is shutting down.
    m_listener.Close();
    m_engine.Shutdown();
}

std::string KXLoopbackStatsText(const tLoopbackServerStats& s)
{
    char text[1024];
    // Values match the format by position, so a new count goes into both at the same place:
    // dropped is the tenth in each. PRIu64 needs 64-bit counts.
    std::snprintf(text, sizeof text,
                  "connections %" PRIu64 ", clients %" PRIu64 ", RTP handshakes %" PRIu64 "\n"
                  "frames %" PRIu64 " (%" PRIu64 " video packets), audio blocks %" PRIu64 " (%" PRIu64 " packets)\n"
                  "media packets by TCP %" PRIu64 ", by RTP %" PRIu64 " (dropped %" PRIu64 ", delayed %" PRIu64
                  ", reordered %" PRIu64 ")\n"
                  "input packets %" PRIu64 ", input history packets %" PRIu64 " (records new %" PRIu64
                  ", repeated %" PRIu64 "; dropped %" PRIu64 "), key items %" PRIu64 "\n"
                  "inputs acknowledged %" PRIu64 " in %" PRIu64 " frame debug packets\n"
                  "frame reports %" PRIu64 " (OK %" PRIu64 "), key frames asked %" PRIu64 ", pause controls %" PRIu64 ", saves %" PRIu64
                  ", local player slots %" PRIu64 ", refused %" PRIu64 "\n",
                  s.connections, s.clientsStarted, s.handshakes, s.framesSent, s.videoPackets, s.audioBlocksSent,
                  s.audioPackets, s.mediaPacketsByTcp, s.mediaPacketsByRtp, s.dropped, s.delayed, s.reordered,
                  s.inputPackets, s.inputHistoryPackets, s.inputRecordsNew, s.inputRecordsRepeated,
                  s.inputDatagramsDropped, s.keyItems, s.inputsAcknowledged, s.frameDebugPackets, s.frameReports,
                  s.frameReportsOK, s.keyFramesAsked, s.pauseControls,
                  s.saves, s.localPlayerSlots, s.refusedPackets);
    char game[128];
    std::snprintf(game, sizeof game, "HUD updates %" PRIu64 ", game events %" PRIu64 "\n", s.hudUpdates, s.gameEvents);
    return std::string(text) + game;
}
