// The client side of the streaming engine: one per game session. It connects to the game
// server given as "a.b.c.d:port", owns the TCP connection, the RTP client session and one
// decoder per media stream, gathers the video packets of each frame and hands decoded
// pictures and HUD data to its video target. It only refers to its targets (video,
// audio, input, reporting), each of which is set and read under its own lock.
//
// Threads: the session object's main thread builds it, sets the targets, calls Setup,
// StopThread and deletes it. Every connection callback, packet handler, decode and
// target call runs on the "EngineThread"; the RTP thread only queues packets for it.
//
// Lock order: "ClientVideoTarget" before "ClientReportingTarget" and before the client's
// "DataDisplay", which comes before the video target's own stores. The engine's locks
// are never held while one of these is taken.
#pragma once

#include "coder/AudioBuffer.h"
#include "coder/VideoBuffer.h"
#include "engine/ConnectionStats.h"
#include "engine/FrameTimingTracker.h"
#include "engine/KXConnectionHealth.h"
#include "engine/KXDataDisplay.h"
#include "engine/KXDisplayBase.h"
#include "engine/KXEngine.h"
#include "engine/KXGameEventGatherer.h"
#include "engine/KXInputSender.h"
#include "engine/KXLagWindows.h"
#include "engine/RTPClientSession.h"
#include "engine/VideoEfficiencyStats.h"
#include "osa/CritSect.h"
#include "osa/WORMCritSect.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <string>
#include <vector>

class CKXAudioBase;
class CKXInputBase;
class CKXReportingBase;

// What Setup takes from "a.b.c.d:port": four parts of 0..255 and a port of 1..65535, and
// nothing after the port. False for anything else.
struct tKXServerAddress {
    int parts[4] = {};
    int port = 0;
};
bool KXParseServerAddress(const char* text, tKXServerAddress& out);

// Its input sink is CKXInputSender: input targets submit to the client itself.
class CKXEngineClient : public CKXEngine, public CKXInputSender {
public:
    // The condition of sendBufferedFrame.
    enum SendFrameCondition : int {
        SEND_FRAME_ANY = 0,      // whatever has arrived
        SEND_FRAME_COMPLETE = 1, // only a complete frame
    };
    // (frame number, AV header, data, length, receive time ms) of every video packet handled.
    using VideoPacketObserver =
        std::function<void(uint16_t, const tKXPacketAVdataHeader&, const uint8_t*, size_t, uint32_t)>;
    using SaveResultCallback = void (*)(bool success, const std::wstring& message);

    static constexpr uint32_t kDisconnectPictureWidth = 1280;
    static constexpr uint32_t kDisconnectPictureHeight = 720;
    // A frame that never arrives counts as this many lost packets.
    static constexpr uint32_t kPacketsPerLostFrame = 5;
    // Video packets kept while their stream has no setup yet; the oldest go first.
    static constexpr size_t kMaxEarlyVideoPackets = 512;

    CKXEngineClient();
    // Stops the threads (if the owner has not), drops every connection and detaches the targets.
    ~CKXEngineClient() override;

    // main thread: each only stores the pointer; null detaches.
    void SetInputTarget(CKXInputBase* target);
    void SetVideoTarget(CKXDisplayBase* target);
    void SetAudioTarget(CKXAudioBase* target);
    void SetReportingTarget(CKXReportingBase* target);

    // main thread, before Setup.
    void SetPreConnectionStreamQuality(int quality);
    // main thread: connects to "a.b.c.d:port". Starts the engine and RTP threads and opens
    // the TCP connection; false (and no connection record) for a bad text.
    // It takes the place of the engine's own Setup, which it runs with no settings file.
    bool Setup(const char* text) override;
    // The engine thread, then (only when it started) the RTP thread.
    bool StartThread() override;
    // The RTP thread first, then the engine thread.
    void StopThread() override;

    std::unique_ptr<CCoder> createCoder() override;
    // 1 (RTP) while the RTP session receives media, else 0 (TCP).
    int GetConnectionType() const;
    // The server's player count (servers of 2.2.1 and later), else 1; 0 before its ID.
    int GetMaxPlayers() const override { return m_maxPlayers.load(); }
    // Any thread: a connection ended; the TCP connection came up.
    bool IsDisconnected() const { return m_disconnected.load(); }
    bool IsConnected() const { return m_connected.load(); }

    // RTP hooks.
    bool ClientOpenRTP(tEngineConnectInfo* record, uint16_t port) override;
    void addRTPDestination(uint32_t ipv4Address, tEngineConnectInfo* record) override;
    uint16_t getRTPPort(CKXConnection* connection) override;
    CRTPSession* GetRTPSession(tEngineConnectInfo* record) override;
    CRTPClientSession& GetRTPClientSession() { return m_rtp; }
    void processRTPThread() override;

    // Engine thread from here to OnVideoStreamData.
    int ProcessConnectionResult(CKXConnection* connection, bool connected) override;
    int ProcessEndConnection(CKXConnection* connection) override;
    int ProcessReceiveIdPacket(CKXConnection* connection, const tKXNetHeader& header, KXPayload payload) override;
    void DisconnectConnection(tEngineConnectInfo* record, bool alreadyClosed) override;
    void ProcessEngineIdle() override;
    bool OnInputSetup(const tKXPacketInputSetup& setup) override;
    // The server's timing of inputs and the inputs each frame shows; acknowledges input.
    int ProcessReceiveFrameDebugInfoPacket(CKXConnection* connection, const tKXNetHeader& header,
                                           KXPayload payload) override;
    // Chunks joined per player; a whole event goes to the reporting target.
    int ProcessReceiveGameEvent(CKXConnection* connection, const tKXNetHeader& header, KXPayload payload) override;

    // Video.
    int ProcessReceiveVideoSetupPacket(CKXConnection* connection, const tKXNetHeader& header,
                                       KXPayload payload) override;
    int ProcessReceiveVideoPacket(CKXConnection* connection, const tKXNetHeader& header,
                                  const tKXPacketAVdataHeader& avHeader, KXPayload data,
                                  uint32_t receiveTime) override;
    // Every video packet, by TCP or RTP, ends here. True when it was dropped or kept for
    // later, false once it joined its frame.
    bool ProcessReceiveVideoPacketDetails(CKXConnection* connection, const tKXPacketAVdataHeader& header,
                                          KXPayload data, uint32_t receiveTime);
    int ProcessVideoFlush(uint32_t frame) override;
    int ProcessVideoStalled() override;

    // Audio: each packet is decoded as it arrives; the blocks go to the audio target.
    int ProcessReceiveAudioSetupPacket(CKXConnection* connection, const tKXNetHeader& header,
                                       KXPayload payload) override;
    int ProcessReceiveAudioPacket(CKXConnection* connection, const tKXNetHeader& header,
                                  const tKXPacketAVdataHeader& avHeader, KXPayload data,
                                  uint32_t receiveTime) override;
    virtual bool OnAudioStreamOpen(tEngineConnectInfo* record, CCoderInfo* coder);
    // Under the read side of "ClientAudioTarget".
    void OnAudioStreamData(CCoderInfo* coderInfo, CAudioBuffer* block) override;

    // HUD data.
    int ProcessReceiveDataDisplaySetup(CKXConnection* connection, const tKXNetHeader& header,
                                       KXPayload payload) override;
    int ProcessReceiveDataDisplayUpdate(CKXConnection* connection, const tKXNetHeader& header,
                                        KXPayload payload) override;
    // The items as received go to the video target's stores, one per player. Takes
    // "ClientVideoTarget".
    void SyncHUDDataWithDisplay();
    // Test card: two items of player 0, then a sync.
    void fakeHUDData();
    // A copy of one player's items as received; empty when it has none. Any thread.
    tDataDisplayItems GetReceivedHUDItems(int player);

    // RTP thread: media queued for the engine thread with their RTP receive stamp.
    int AddReceivedVideoPacket(CKXConnection* connection, const tKXNetHeader& header,
                               const tKXPacketAVdataHeader& avHeader, KXPayload data, uint32_t receiveTime) override;
    int AddReceivedAudioPacket(CKXConnection* connection, const tKXNetHeader& header,
                               const tKXPacketAVdataHeader& avHeader, KXPayload data, uint32_t receiveTime) override;

    // The first coder of a class (1 audio, 2 video) of the first connection; without a
    // connection the test-card coder for video.
    CCoderInfo* FindFirstCoder(eCoderClasses coderClass);
    // main thread: a frame the presentation dropped.
    void RecordFrameDropped(uint16_t frame);

    // Test card and session hooks.
    void SetFakeVideoCoder(CCoderInfo* coder) { m_fakeVideoCoder.store(coder); }
    void SetFakeMaxPlayers(int players) { m_maxPlayers = players; }
    // Raw KX_FORMAT_XRGB pixels, width x height; a size that does not hold is refused.
    // main thread
    bool setDisconnectImage(const uint8_t* pixels, int width, int height);
    void SetLastPlayerFrameDuration(uint32_t duration) { m_lastPlayerFrameDuration = duration; }
    void repeatedFrameDisplayed() {}
    // main thread, before Setup; emptied at shutdown.
    void SetVideoPacketObserver(VideoPacketObserver observer);
    // Any thread; null for none.
    void SetSaveResultCallback(SaveResultCallback callback) { m_saveResultCallback.store(callback); }

    // Counters; any thread.
    uint32_t GetPacketsReceivedTotal() const { return m_packetsReceivedTotal.load(); }
    uint32_t GetPacketsReceivedRecent() const { return m_packetsReceivedRecent.load(); }
    uint32_t GetPacketsLostTotal() const { return m_packetsLostTotal.load(); }
    uint32_t GetPacketsLostRecent() const { return m_packetsLostRecent.load(); }
    uint32_t GetFramesSubmittedRecent() const { return m_framesSubmittedRecent.load(); }
    uint32_t GetFramesDecodedRecent() const { return m_framesDecodedRecent.load(); }
    size_t GetEarlyVideoPacketCount() const;

    FrameTimingTracker& GetFrameTimingTracker() { return m_frameTiming; }
    VideoEfficiencyStats& GetVideoEfficiencyStats() { return m_videoEfficiency; }

    // Connection health and lag (KXEngineClientHealth.cpp).
    // engine thread: rates the connection and tells the reporting target (every idle pass).
    void CheckConnectionHealth();
    // engine thread (steps recorded there), main thread (the presentation steps 6 to 10):
    // false when the frame timing tracker refuses the step.
    bool RecordFrameEventTime(uint16_t frame, VIDEO_DECODE_EVENT_STEP step, uint32_t time);
    // main thread: every fifth call (one counter for the process) the tracker's review of
    // value, else value.
    uint32_t ReviewSyncTimings(uint32_t value);
    void ReviewFrameTimings() {}
    // Loss in percent since the last diagnostics report, and since construction; any thread.
    float GetPacketsLostPercentRecent() const;
    float GetPacketsLostPercentEver() const;
    // The debug graphs' figures; any thread.
    float DiagGetBurstinessAsFloat(const STATS_VALUE& which) const;
    float DiagGetInputLagStatAsFloat(const STATS_VALUE& which) const;
    float DiagGetVideoLagStatAsFloat(const STATS_VALUE& which) const;
    float DiagGetDisplayFPS(STATS_VALUE which) const;
    float GetNormalisedVideoEfficiency(STATS_VALUE which);
    // The first video coder's mean frame rate, 60 without one.
    float DiagGetCodecFPS();
    int DiagGetMsSinceLastInputAsInt();
    uint32_t GetDisplayedFrames() const { return m_displayedFrames.load(); }
    const CKXLagWindows& GetLagWindows() const { return m_lagWindows; }

    // Pause control and save requests (KXEngineClientPause.cpp).
    enum ResumeType : int {
        RESUME_GAME = 0,
    };
    // main thread
    void PauseGame();
    void ResumeGame(ResumeType type);
    void ClientTakeOverPauseControl() { m_pauseControl = true; }
    void ClientRelinquishPauseControl() { m_pauseControl = false; }
    bool HasPauseControl() const { return m_pauseControl.load(); }
    // main thread: false when the request was refused or could not be sent (GetSaveError says why).
    bool SendSaveRequest(int player, const std::string& json);
    bool IsSavePending() const { return m_savePending.load(); }
    // Empty when the last save succeeded or none failed; any thread.
    std::string GetSaveError() const;
    // engine thread
    int ProcessReceivePauseConfirm(CKXConnection* connection, const tKXNetHeader& header, KXPayload payload) override;
    int ProcessReceiveSaveResponse(CKXConnection* connection, const tKXNetHeader& header, KXPayload payload) override;

    // Diagnostics (KXEngineClientDiagnostics.cpp). The coders belong to the engine thread,
    // so texts are filled and statistics reset there; other threads wait for it, at most
    // kDiagnosticsWaitMs ("" or "{}" when it did not come).
    static constexpr uint32_t kDiagnosticsWaitMs = 2000;
    std::string DiagCreateString(const std::string& text, bool withUnits) override;
    // The diagnostics JSON, then the per-report statistics start again.
    std::string DiagGetJSON();
    void DiagResetFPSStats();
    std::string DiagGetConnectionHealthRating(bool numeric);
    std::string DiagGetConnectionHealthStat(const STATS_VALUE& which);
    std::string DiagGetVideoLagStat(const STATS_VALUE& which) const;
    std::string DiagGetInputLagStat(const STATS_VALUE& which) const;
    std::string DiagGetBurstinessStat(const STATS_VALUE& which) const;
    std::string DiagGetPacketsLost() const;
    std::string DiagGetPacketsReceived() const;
    std::string DiagGetPacketsLostTotal() const;
    std::string DiagGetPacketsReceivedTotal() const;
    std::string DiagGetPacketsLostPercent() const;
    std::string DiagGetConnectionTypeDescription() const;
    std::string DiagGetConnectionType() const;
    std::string DiagGetMsSinceLastInput();
    static std::string GetConnectionTypeString(CONNECTION_PROTOCOL protocol);
    std::string DiagGetAvTotalBytesIn(bool withUnits);

protected:
    // Input thread: an input index just sent; engine thread: the inputs a frame shows.
    // Both go to the reporting target.
    void OnInputIndexSent(uint16_t index) override;
    void OnInputIndexesShown(uint16_t frame, const std::set<uint16_t>& indexes) override;

private:
    struct tEarlyVideoPacket {
        CKXConnection* connection = nullptr; // compared only, never followed
        tKXPacketAVdataHeader header;
        std::vector<uint8_t> data;
        uint32_t receiveTime = 0;
    };

    // Under "ClientVideoTarget": the target sized to the picture and shown it, if there is one.
    void ShowDisconnectionPicture();
    // The 1280 x 720 picture of one colour; "ClientVideoTarget" held.
    bool MakeDefaultDisconnectPictureLocked();
    // Pause and save state (KXEngineClientPause.cpp). main thread
    bool GetPauseTargets(CKXInputBase*& input, CKXReportingBase*& reporting);
    void SetSaveFailure(const std::string& text);
    // Diagnostics (KXEngineClientDiagnostics.cpp). engine thread
    std::string FillDiagnosticsTemplate(const std::string& text, bool withUnits);
    void ResetReportStatistics();

    // "ClientVideoTarget" held.
    void SyncHUDDataWithDisplayLocked();
    // engine thread: the video path after the packet has been counted.
    bool GatherVideoPacket(CKXConnection* connection, const tKXPacketAVdataHeader& header, KXPayload data,
                           uint32_t receiveTime);
    void StoreEarlyVideoPacket(CKXConnection* connection, const tKXPacketAVdataHeader& header, KXPayload data,
                               uint32_t receiveTime);
    void ReplayEarlyVideoPackets();
    CCoderInfo* FindVideoCoder(tEngineConnectInfo& record, unsigned streamId);
    CCoderInfo* FindAudioCoder(tEngineConnectInfo& record, unsigned streamId);
    void BufferVideoPacket(CCoderInfo& coder, const tKXPacketAVdataHeader& header, KXPayload data);
    void sendBufferedFrameAndSetupNext(CCoderInfo& coder, const tKXPacketAVdataHeader& header,
                                       uint32_t receiveTime);
    bool sendBufferedFrame(CCoderInfo& coder, int condition);
    // Sends the frame of coder when all of its packets are there.
    void FlushIfComplete(CCoderInfo& coder, uint16_t frame);
    void submitBufferedFrame(CCoderInfo& coder);
    eCoderResult submitPacket(CCoderInfo& coder, CVideoBuffer& buffer, const tKXPacketAVdataHeader& header,
                              uint16_t frame);
    void ProcessDecodedVideoFrame(CCoderInfo& coder, CVideoBuffer& picture, uint16_t frame);
    void OnVideoStreamData(CCoderInfo& coder, CVideoBuffer& picture);
    void ReportFrame(uint16_t frame, bool valid);
    void SendFrameReport(const CCoderInfo& coder);
    void AddLostPackets(uint32_t packets);
    void StampDecodeTiming(CCoderInfo& coder);
    int AddReceivedAVPacket(CKXConnection* connection, const tKXNetHeader& header,
                            const tKXPacketAVdataHeader& avHeader, KXPayload data, uint32_t receiveTime);

    std::atomic<bool> m_disconnected{false};
    std::atomic<bool> m_connected{false};

    CRTPClientSession m_rtp;

    // Set by the main thread before the engine runs, emptied after it stopped.
    VideoPacketObserver m_videoPacketObserver;

    CritSect m_inputTargetLock{"ClientInputTarget"};
    CKXInputBase* m_inputTarget = nullptr; // guarded by m_inputTargetLock
    CritSect m_videoTargetLock{"ClientVideoTarget"};
    CKXDisplayBase* m_videoTarget = nullptr; // guarded by m_videoTargetLock
    WORMCritSect m_audioTargetLock{"ClientAudioTarget"};
    CKXAudioBase* m_audioTarget = nullptr; // guarded by m_audioTargetLock
    CritSect m_reportingTargetLock{"ClientReportingTarget"};
    CKXReportingBase* m_reportingTarget = nullptr; // guarded by m_reportingTargetLock
    CritSect m_dataDisplayLock{"DataDisplay"};

    // guarded by m_videoTargetLock, as are its width and height; empty until first shown
    CVideoBuffer m_disconnectPicture;
    uint32_t m_disconnectPictureHeight = kDisconnectPictureHeight;
    uint32_t m_disconnectPictureWidth = kDisconnectPictureWidth;

    std::atomic<CCoderInfo*> m_fakeVideoCoder{nullptr}; // set by the test card, read on the engine thread
    int m_streamQuality = 0;                // set before Setup

    // Written on the engine thread, read anywhere.
    std::atomic<uint32_t> m_packetsReceivedTotal{0};
    std::atomic<uint32_t> m_packetsReceivedRecent{0};
    std::atomic<uint32_t> m_packetsLostTotal{0};
    std::atomic<uint32_t> m_packetsLostRecent{0};
    std::atomic<uint32_t> m_framesSubmittedRecent{0};
    std::atomic<uint32_t> m_framesDecodedRecent{0};

    std::atomic<SaveResultCallback> m_saveResultCallback{nullptr};
    std::atomic<bool> m_savePending{false};

    // engine thread: each audio packet's data on its way to the decoder; it keeps its room.
    CAudioBuffer m_audioPacketBuffer;

    std::string m_serverAddress; // set by Setup before the engine thread starts
    uint16_t m_rtpPort = 0;      // engine thread

    // player -> that player's items as received; guarded by m_dataDisplayLock
    std::map<int, tDataDisplayItems> m_hudItems;

    FrameTimingTracker m_frameTiming;   // locks itself
    CKXGameEventGatherer m_gameEvents;  // engine thread
    VideoEfficiencyStats m_videoEfficiency; // locks itself

    CKXConnectionHealthRater m_healthRater;      // engine thread
    CKXLagWindows m_lagWindows;                  // locks itself
    std::atomic<uint32_t> m_displayedFrames{0};  // counted on the main thread, zeroed by each report
    std::atomic<uint32_t> m_lastDisplayTime{0};  // ms; main thread
    std::atomic<bool> m_pauseControl{false};     // switched on the main thread, read on the engine thread
    mutable CritSect m_saveLock{"ClientSaveState"}; // a leaf
    std::string m_saveFailure;                   // guarded by m_saveLock

    std::atomic<int> m_maxPlayers{0};
    std::atomic<uint32_t> m_lastPlayerFrameDuration{0}; // nothing reads it

    mutable CritSect m_earlyLock{"ClientEarlyVideo"}; // a leaf
    std::list<tEarlyVideoPacket> m_earlyVideoPackets; // guarded by m_earlyLock; changed on the engine thread
};
