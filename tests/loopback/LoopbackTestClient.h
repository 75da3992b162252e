// A client built from the engine core and the RTP client session, as the engine client
// will be, for streaming from the loopback game server: it connects, sends its ID and a
// ping, opens RTP on the port the server names, runs the hello handshake, decodes every
// complete video frame with the method the server set up (in the order frames complete,
// so only coders without state between frames fit) and compares it with the server's
// test picture, reports frames over RTP, and sends input, pauses and saves.
#pragma once

#include "coder/Decoder.h"
#include "engine/KXEngine.h"
#include "engine/KXInputHistory.h"
#include "engine/RTPClientSession.h"

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace kxtest {

struct tReceivedFrame {
    uint16_t number = 0;
    bool overRtp = false;
    bool matches = false; // decoded to exactly the server's picture
    bool key = false;
};

class CLoopbackTestClient : public CKXEngine {
public:
    CLoopbackTestClient();
    ~CLoopbackTestClient() override;

    // Starts the engine and RTP threads and connects to the server.
    bool Connect(const char* serverAddress, uint16_t port);

    // Any thread: the connection's record, once connected.
    std::shared_ptr<tEngineConnectInfo> Record();
    // Input for player 0 with the next input index: by TCP, or inside the input history
    // (by RTP once the handshake succeeded, TCP otherwise).
    bool SendInput(uint16_t joystick, bool asHistory);
    // Sends the whole history again, as a client does until it is acknowledged.
    bool ResendHistory();
    bool SendPauseControl(uint8_t player, bool pause);
    bool SendSave(const std::string& json);
    bool SendLocalPlayerSlot(uint8_t status, uint8_t player);
    // A frame report by TCP: bit k of history says frame (frame - k) decoded.
    bool SendFrameReport(uint16_t frame, uint32_t history);

    std::vector<tReceivedFrame> Frames();
    size_t FrameCount();
    size_t AudioPackets() const { return m_audioPackets.load(); }
    std::string VideoMethod();
    std::string AudioMethod();
    std::vector<uint8_t> InputSetupBytes();
    std::set<uint16_t> AcknowledgedInputs();
    std::vector<uint8_t> PauseConfirms();
    std::vector<uint8_t> SaveResults();
    tKXPacketID ServerId();
    bool RtpOpen() const { return m_rtpOpen.load(); }

    // Edition hooks.
    CRTPSession* GetRTPSession(tEngineConnectInfo*) override { return &m_session; }
    void addRTPDestination(uint32_t, tEngineConnectInfo*) override {}
    uint16_t getRTPPort(CKXConnection*) override { return 0; }
    std::unique_ptr<CCoder> createCoder() override { return std::make_unique<CDecoder>(); }
    void processRTPThread() override {}
    bool ClientOpenRTP(tEngineConnectInfo* record, uint16_t port) override;
    void ProcessEngineIdle() override;
    int ProcessConnectionResult(CKXConnection* connection, bool connected) override;

    // RTP thread: media keep their receive stamp, and remember that they came by RTP.
    int AddReceivedVideoPacket(CKXConnection* connection, const tKXNetHeader& header,
                               const tKXPacketAVdataHeader& avHeader, KXPayload data, uint32_t receiveTime) override;
    int AddReceivedAudioPacket(CKXConnection* connection, const tKXNetHeader& header,
                               const tKXPacketAVdataHeader& avHeader, KXPayload data, uint32_t receiveTime) override;

    // Engine thread.
    int ProcessReceiveIdPacket(CKXConnection* connection, const tKXNetHeader& header, KXPayload payload) override;
    int ProcessReceiveVideoSetupPacket(CKXConnection* connection, const tKXNetHeader& header,
                                       KXPayload payload) override;
    int ProcessReceiveAudioSetupPacket(CKXConnection* connection, const tKXNetHeader& header,
                                       KXPayload payload) override;
    int ProcessReceiveInputSetupPacket(CKXConnection* connection, const tKXNetHeader& header,
                                       KXPayload payload) override;
    int ProcessReceiveVideoPacket(CKXConnection* connection, const tKXNetHeader& header,
                                  const tKXPacketAVdataHeader& avHeader, KXPayload data, uint32_t receiveTime) override;
    int ProcessReceiveAudioPacket(CKXConnection* connection, const tKXNetHeader& header,
                                  const tKXPacketAVdataHeader& avHeader, KXPayload data, uint32_t receiveTime) override;
    int ProcessReceiveFrameDebugInfoPacket(CKXConnection* connection, const tKXNetHeader& header,
                                           KXPayload payload) override;
    int ProcessReceivePauseConfirm(CKXConnection* connection, const tKXNetHeader& header, KXPayload payload) override;
    int ProcessReceiveSaveResponse(CKXConnection* connection, const tKXNetHeader& header, KXPayload payload) override;

private:
    // Frames are gathered each on its own: at the change from TCP to RTP the first RTP
    // frames may overtake the last TCP ones. A frame decodes once all its packets came.
    struct tGather {
        uint16_t expected = 0;
        bool key = false;
        bool done = false;
        std::map<unsigned, std::vector<uint8_t>> packets; // by packet index
    };

    int QueueMedia(CKXConnection* connection, const tKXNetHeader& header, const tKXPacketAVdataHeader& avHeader,
                   KXPayload data, uint32_t receiveTime);
    void FinishFrame(uint16_t number, tGather& frame);
    bool SendPacket(uint16_t type, const std::vector<uint8_t>& payload, int queue);

    CRTPClientSession m_session;
    std::atomic<bool> m_rtpOpen{false};
    std::string m_serverAddress;

    std::mutex m_mutex;
    std::shared_ptr<tEngineConnectInfo> m_record; // guarded by m_mutex
    std::set<uint16_t> m_rtpFrames;               // guarded by m_mutex: frames a packet of which came by RTP
    std::vector<tReceivedFrame> m_frames;         // guarded by m_mutex
    std::string m_videoMethod;                    // guarded by m_mutex
    std::string m_audioMethod;                    // guarded by m_mutex
    std::vector<uint8_t> m_inputSetup;            // guarded by m_mutex
    std::set<uint16_t> m_acknowledged;            // guarded by m_mutex
    std::vector<uint8_t> m_pauseConfirms;         // guarded by m_mutex
    std::vector<uint8_t> m_saveResults;           // guarded by m_mutex
    tKXPacketID m_serverId;                       // guarded by m_mutex
    uint16_t m_nextInputIndex = 1;                // guarded by m_mutex
    CKXInputHistory m_history;                    // guarded by m_mutex

    // Engine thread: the frame being gathered and the decoder.
    CDecoder m_decoder;
    bool m_decoderReady = false;
    int m_width = 0;
    int m_height = 0;
    int m_format = 0;
    std::map<uint16_t, tGather> m_gathering;
    std::atomic<size_t> m_audioPackets{0};
};

} // namespace kxtest
