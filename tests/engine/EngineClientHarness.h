// What the engine client's tests drive it with: recording targets, a coder that hands back
// exactly the bytes a frame brought, a test client that can use it, and a game server made
// of a raw TCP peer and a bare RTP layer session on the server address.
#pragma once

#include "TcpTestPeer.h"
#include "coder/Coder.h"
#include "engine/KXEngineClient.h"
#include "engine/KXInputBase.h"
#include "engine/KXReportingBase.h"
#include "osa/KXAudioBase.h"
#include "rtp/RtpLayerPeer.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace kxtest {

using ByteVector = std::vector<uint8_t>;

// One DrawScreen call as the target saw it.
struct tDrawn {
    FRAME_TYPE type = FRAME_TYPE_DECODED;
    int frameNumber = 0;
    uint32_t width = 0; // the target's dimensions at the time
    uint32_t height = 0;
    float aspect = 0.0f;
    ByteVector bytes;
    // Player 0's HUD as shown at the time: "label=value" per on-screen item.
    std::vector<std::string> hud;
};

class RecordingVideoTarget : public CKXDisplayBase {
public:
    // engine thread
    void DrawScreen(CVideoBuffer* picture, const FRAME_TYPE& type) override;
    bool WasVideoReceived() override { return Count() > 0; }

    std::vector<tDrawn> Drawn();
    size_t Count();
    // The decoded pictures only (not the disconnection picture).
    size_t DecodedCount();
    tDrawn Last();
    // Called inside DrawScreen on the engine thread, before the picture is recorded.
    void SetOnDraw(std::function<void(CVideoBuffer*, FRAME_TYPE)> onDraw) { m_onDraw = std::move(onDraw); }
    // Keep nothing but the count (for long runs).
    void SetKeepPictures(bool keep) { m_keep = keep; }

private:
    std::mutex m_mutex;
    std::vector<tDrawn> m_drawn; // guarded by m_mutex
    size_t m_decoded = 0;        // guarded by m_mutex
    size_t m_count = 0;          // guarded by m_mutex
    std::function<void(CVideoBuffer*, FRAME_TYPE)> m_onDraw;
    std::atomic<bool> m_keep{true};
};

class RecordingInputTarget : public CKXInputBase {
public:
    RecordingInputTarget() : CKXInputBase(nullptr) {}
    bool OnInputSetup(const tKXPacketInputSetup& setup) override;
    void DispatchMappable(int, uint32_t, bool) override {}
    void DispatchMappable(int, uint32_t, float, bool) override {}
    void DispatchMappedSingle(int, uint32_t, float, bool) override {}
    // Each setup as its 28 wire bytes.
    std::vector<ByteVector> Setups();

private:
    std::mutex m_mutex;
    std::vector<ByteVector> m_setups; // guarded by m_mutex
};

class RecordingAudioTarget : public CKXAudioBase {
public:
    RecordingAudioTarget() : CKXAudioBase(false) {}
    void Stop() override { ++stops; }
    std::atomic<int> stops{0};

protected:
    bool StreamAudioBody(int, const CAudioBuffer*) override { return true; }
};

// What a capture coder saw: every Code call's input index, flags and bytes, and the frames ended.
struct tCaptureLog {
    std::mutex mutex;
    std::vector<int> inputs;     // guarded by mutex, as are the two below
    std::vector<uint32_t> flags;
    std::vector<ByteVector> buffers;
    int endFrames = 0;
};

// A coder of one stage "T" that gathers the bytes of a frame and gives them back whole at
// its end. Its parameters (comma separated): notruncate, nocombine, corrupt (every Code
// reports corruption).
class CCaptureCoder : public CCoder {
public:
    explicit CCaptureCoder(tCaptureLog& log) : m_log(log) {}
    CCoderStage* CreateStage(eCoderClasses kind, unsigned long stageClass, const char* parameters,
                             uint64_t tableFlags) override;
    const tCoderStageInfo* getCoderStage(unsigned index) const override;
    unsigned getNumCoderStages() const override;

private:
    tCaptureLog& m_log;
};

// An engine client whose method strings may name the capture coder ("[T...]"); any other
// string gets the real decoder.
class TestEngineClient : public CKXEngineClient {
public:
    TestEngineClient();
    // The threads call this object's own operations: they stop before any part of it goes.
    ~TestEngineClient() override;
    std::unique_ptr<CCoder> createCoder() override;

    // Engine thread, or the test's thread for direct calls: each packet as the dispatch
    // would take it.
    int Deliver(CKXConnection* connection, uint16_t type, const ByteVector& payload, uint32_t receiveTime = 0);

    tCaptureLog capture;
    std::atomic<bool> useCapture{false};
};

// The payload of one video packet: its AV header (with the packet count) and data.
ByteVector VideoPacketPayload(uint16_t frame, uint16_t packetIndex, uint16_t packetCount, std::span<const uint8_t> data,
                         bool key = false, unsigned streamId = 0, bool withCount = true, uint16_t timestamp = 0);
// A frame's data cut into `packets` pieces, as payloads.
std::vector<ByteVector> VideoFramePayloads(uint16_t frame, std::span<const uint8_t> data, size_t packets, bool key = false,
                                      unsigned streamId = 0);
ByteVector VideoSetupPayload(uint16_t width, uint16_t height, const std::string& method, unsigned streamId = 0,
                        float aspect = 0.0f);
ByteVector IdPayload(tKXLibraryVersion version, uint8_t players, uint8_t mode, uint16_t rtpPort = 0);

// The game server side: a TCP listener on the server address, the accepted peer, and an
// RTP layer session on the server address sending to the client's.
class RawGameServer {
public:
    RawGameServer();
    ~RawGameServer();

    uint16_t TcpPort() const { return m_listener.port(); }
    std::string Address() const; // "127.0.0.2:<port>"
    bool Accept(std::chrono::milliseconds deadline = std::chrono::milliseconds(5000));
    TcpPeer& Peer() { return m_peer; }

    bool SendTcp(uint16_t type, const ByteVector& payload);
    // Opens the RTP session on a port pair free on both loopback addresses; 0 when none.
    uint16_t OpenRtp();
    bool SendRtp(uint16_t type, const ByteVector& payload);
    // The engine packets of a type the RTP session took, payloads in arrival order.
    std::vector<ByteVector> RtpPackets(uint16_t type);
    size_t RtpCount() { return m_rtp.Count(); }

private:
    TcpListener m_listener;
    TcpPeer m_peer;
    CPolledLayerSession m_rtp;
    bool m_rtpOpen = false;
};

} // namespace kxtest
