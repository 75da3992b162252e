// The headless client's targets: they take what the engine client hands on and keep only
// counts and timing, which the session prints once a second and at the end.
//
// Threads: the engine thread draws, plays, reports and sets up; the input thread reports
// the input indexes it sends; the main thread takes the figures. Each target's figures are
// under its own lock.
#pragma once

#include "MsHistogram.h"

#include "engine/KXDisplayBase.h"
#include "engine/KXInputBase.h"
#include "engine/KXReportingBase.h"
#include "osa/AudioOpenAL.h"
#include "osa/CritSect.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

// Decoded pictures: how many, and how long each took from the receive stamp of its last
// packet (the RTP receive stamp, or the TCP receive time) to DrawScreen, in milliseconds;
// and the engine thread's share of that, from handling the last packet (joining, decoding,
// drawing), in units of 10 microseconds.
class CHeadlessVideoTarget : public CKXDisplayBase {
public:
    // Sees every picture while it is valid; set before the session starts.
    using DrawObserver = std::function<void(const CVideoBuffer& picture, FRAME_TYPE type)>;

    CHeadlessVideoTarget();

    // engine thread: a video packet of this frame was handled, stamped receiveTime (ms).
    void NotePacket(uint16_t frame, uint32_t receiveTime);
    // engine thread
    void DrawScreen(CVideoBuffer* picture, const FRAME_TYPE& type) override;
    bool WasVideoReceived() override { return m_decoded.load() > 0; }
    void SetDrawObserver(DrawObserver observer) { m_observer = std::move(observer); }

    uint64_t Decoded() const { return m_decoded.load(); }
    uint64_t DisconnectionPictures() const { return m_disconnectPictures.load(); }
    // The latency samples since the last call; they also join the session's.
    CMsHistogram TakeLatency();
    CMsHistogram TotalLatency();
    // Units of kEngineShareUnitUs.
    CMsHistogram TotalEngineShare();
    static constexpr uint32_t kEngineShareUnitUs = 10;

private:
    DrawObserver m_observer;
    // Frame number -> receive stamp of its latest packet; engine thread only.
    std::vector<uint32_t> m_lastStamp;
    std::vector<int64_t> m_lastHandledNs; // steady clock
    std::vector<bool> m_haveStamp;
    std::atomic<uint64_t> m_decoded{0};
    std::atomic<uint64_t> m_disconnectPictures{0};
    CritSect m_lock{"HeadlessVideoFigures"};
    CMsHistogramWindow m_latency; // guarded by m_lock
    CMsHistogram m_engineShare;   // guarded by m_lock
};

// Plays through OpenAL (the null device under the tests) and keeps how much audio the
// source had queued after each block.
class CHeadlessAudioTarget : public AudioOpenAL {
public:
    // engine thread
    void Stop() override;
    uint64_t Blocks() const { return m_blocks.load(); }
    int Stops() const { return m_stops.load(); }
    // The queued audio after the latest block, in ms.
    double QueuedMs() const { return m_queuedMs.load(); }
    CMsHistogram TotalQueued();

protected:
    // engine thread
    bool StreamAudioBody(int stream, const CAudioBuffer* block) override;

private:
    std::atomic<uint64_t> m_blocks{0};
    std::atomic<int> m_stops{0};
    std::atomic<double> m_queuedMs{0.0};
    CritSect m_lock{"HeadlessAudioFigures"};
    CMsHistogram m_queued; // guarded by m_lock
};

// The server's input setup; no controls are mapped (the script submits to the sink).
class CHeadlessInputTarget : public CKXInputBase {
public:
    explicit CHeadlessInputTarget(CKXInputSink* sink) : CKXInputBase(sink) {}
    // engine thread
    bool OnInputSetup(const tKXPacketInputSetup& setup) override;
    void DispatchMappable(int, uint32_t, bool) override {}
    void DispatchMappable(int, uint32_t, float, bool) override {}
    void DispatchMappedSingle(int, uint32_t, float, bool) override {}
    uint64_t Setups() const { return m_setups.load(); }

private:
    std::atomic<uint64_t> m_setups{0};
};

// The engine's reporting target, which also times each input from being sent to the
// server's frame debug info saying a frame shows it: the input round trip.
class CHeadlessReportingTarget : public CKXReportingBase {
public:
    CHeadlessReportingTarget() : CKXReportingBase(nullptr) {}

    // input thread
    void ReportSentInputIndex(uint16_t index) override;
    // engine thread
    void ReportReceivedInputIndexes(uint16_t frame, const std::set<uint16_t>& indexes) override;
    // engine thread
    void ReportGameEvent(int player, const std::string& text) override;
    // engine thread
    void ReportServerPauseState(bool paused) override;

    uint64_t InputsSent() const { return m_sent.load(); }
    uint16_t LastSentInputIndex() const { return m_lastSent.load(); }
    uint64_t InputsAcknowledged() const { return m_acknowledged.load(); }
    uint64_t GameEvents() const { return m_gameEvents.load(); }
    uint64_t ServerPauseReports() const { return m_pauseReports.load(); }
    CMsHistogram TakeRoundTrip();
    CMsHistogram TotalRoundTrip();

private:
    using Clock = std::chrono::steady_clock;
    // Sends not yet acknowledged are kept up to this many; the oldest go first.
    static constexpr size_t kMaxPending = 4096;

    std::atomic<uint64_t> m_sent{0};
    std::atomic<uint16_t> m_lastSent{0};
    std::atomic<uint64_t> m_acknowledged{0};
    std::atomic<uint64_t> m_gameEvents{0};
    std::atomic<uint64_t> m_pauseReports{0};
    CritSect m_lock{"HeadlessInputFigures"};
    std::map<uint16_t, Clock::time_point> m_pending; // guarded by m_lock
    CMsHistogramWindow m_roundTrip;                 // guarded by m_lock
};
