// What the engine keeps about one connection to a peer: the peer's identity, the RTP
// handshake state, pings, the coders linked to it and the byte meters.
//
// Records are shared: the engine's list holds one reference, and a thread that found a
// record keeps it (and its connection) alive for as long as it uses it, even when the
// connection ends meanwhile. The connection is owned through the record.
#pragma once

#include "engine/BandwidthMeasurement.h"
#include "engine/KXPacket.h"
#include "engine/KXPacketInput.h"
#include "engine/RollingStats.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

class CCoderInfo;
class CKXConnection;
class CRTPSession;

// The local players a peer may have, each of which may hold one of the server's player slots.
inline constexpr int KX_MAX_LOCAL_PLAYERS = 4;

struct tEngineConnectInfo {
    explicit tEngineConnectInfo(std::unique_ptr<CKXConnection> connection, int peerEntityType = KX_ENTITY_UNSET);
    ~tEngineConnectInfo();
    tEngineConnectInfo(const tEngineConnectInfo&) = delete;
    tEngineConnectInfo& operator=(const tEngineConnectInfo&) = delete;

    CKXConnection* Connection() const { return connection.get(); }
    // Input and engine threads: by RTP once the handshake succeeded (and the connection
    // sent its TCP packets), otherwise, or when the RTP send fails, on the TCP queue. False
    // without a header or a payload.
    bool TransmitPacketOnRTPIfPossible(CRTPSession* session, int queue, const tKXNetHeader* header,
                                       KXPayload payload);
    // any thread
    tKXLibraryVersion GetPeerVersion() const;
    void SetPeerVersion(const tKXLibraryVersion& version);

    const std::unique_ptr<CKXConnection> connection;

    // Written by the engine thread when the peer's ID packet arrives; read anywhere.
    std::atomic<int> peerEntityType;
    std::atomic<uint32_t> peerVersion{0}; // major << 16 | minor << 8 | patch; 0.0.0 until the ID packet
    std::atomic<uint8_t> peerStreamQuality{0};

    // RTP handshake. The ids are set when the engine adds the record.
    std::atomic<int> iRTPPacketWaitCounter{0}; // media packets sent to the peer so far
    uint32_t ownHandshakeId = 0;               // random, never 0; constant once added
    uint32_t peerHandshakeId = 0;              // engine thread; 0 until known
    int hellosSent = 0;                        // engine thread
    std::atomic<bool> handshakeSucceeded{false};
    uint32_t lastHelloTime = 0;                // engine thread; 0 makes the next hello go at once

    // Round trips of the last 8 pings in ms; guarded by the engine's "CKXEngineConnections".
    RollingStats<int, 8> pingWindow;
    // When the last ping request went (engine clock, ms). Several threads test whether a
    // ping is due; the one that moves this time on sends it.
    std::atomic<uint32_t> lastPingTime{0};

    tKXPacketInputSetup inputSetup; // engine thread: the peer's input setup as received

    // Engine thread.
    std::vector<CCoderInfo*> videoDecoders;
    std::vector<CCoderInfo*> audioDecoders;
    std::vector<CCoderInfo*> outputCoders; // coders whose output goes to this peer

    // The server's player slot held by each of the peer's local players, -1 for none;
    // guarded by the engine's "CKXEngineInputStructures".
    std::array<int, KX_MAX_LOCAL_PLAYERS> playerSlots{-1, -1, -1, -1};
    std::atomic<bool> noVideo{false}; // no media of that kind is sent to this peer
    std::atomic<bool> noAudio{false};

    CBandwidthMeasurement outMeter; // TCP bytes, header included; each meter locks itself
    CBandwidthMeasurement inMeter;

    // Packets this connection sends by TCP before it may use RTP; -1 never.
    std::atomic<int> tcpPacketThreshold{0};
    uint16_t nextInputPacketIndex = 0; // input thread
};
