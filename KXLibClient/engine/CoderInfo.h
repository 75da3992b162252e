// The record the engine keeps for each decoder it runs: the coder and its method strings,
// where the current frame stands, the packets of that frame, the setup header the server
// sent, the spacing windows, and the links to the connections and coders around it.
//
// Records are used on the engine thread. The packet list of a record is changed under the
// engine's coder lock "CKXEngineCoderPacketQueue", because the decoder side reads it; the
// jitter buffer has its own lock.
#pragma once

#include "coder/Coder.h"
#include "engine/AvJitterDataBuffer.h"
#include "engine/KXFrameTimers.h"
#include "engine/KXPacketMedia.h"
#include "engine/RollingStats.h"
#include "engine/VideoBufferPtrList.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct tEngineConnectInfo;
class CCoderInfo_Base;

class CCoderInfo_Base {
public:
    // Spacing window limits: larger gaps (a stall, a pause) stay out of the statistics.
    static constexpr int kTimestampSpacingLimitMs = 100;
    static constexpr uint32_t kArrivalSpacingLimitMs = 150;

    CCoderInfo_Base() = default;
    virtual ~CCoderInfo_Base() = default;
    // Not copyable, so that no copy can take (and later delete) the coder; Duplicate on the
    // derived record makes a copy on purpose. A move takes the coder along.
    CCoderInfo_Base(const CCoderInfo_Base&) = delete;
    CCoderInfo_Base& operator=(const CCoderInfo_Base&) = delete;
    CCoderInfo_Base(CCoderInfo_Base&&) = default;
    CCoderInfo_Base& operator=(CCoderInfo_Base&&) = default;

    // engine thread: a new frame with this AV timestamp arrived at receiveTime (ms). Feeds the
    // timestamp-spacing and arrival-spacing windows with the gaps to the previous frame that
    // lie below their limits, then remembers both.
    void RecordFrameStart(uint16_t timestamp, uint32_t receiveTime);

    std::unique_ptr<CCoder> coder;
    std::string methodString;
    std::string reverseInstruction;

    uint16_t currentFrameNumber = 0;
    uint16_t lastPacketIndex = 0;
    uint16_t currentPacketCount = 0; // from the frame's AV header, 0 when it had none
    uint16_t lastAVTimestamp = 0;
    RollingStats<int, 150> timestampSpacing;
    uint32_t lastArrivalTime = 0;
    RollingStats<int, 150> arrivalSpacing;
    bool frameStartSeen = false; // whether the two "last" values above hold a frame's

    CKXFrameRcvTimer frameRcvTimer;
    CAvJitterDataBuffer jitterBuffer;

    tKXPacketScreenHeader videoSetup; // as the server sent them
    tKXPacketAudioHeader audioSetup;

    // Links to the coders and connections around this one (none owned). The sending and
    // application lists are the server's.
    std::vector<CCoderInfo_Base*> feedsCoders;
    std::vector<tEngineConnectInfo*> sendsToConnections;
    std::vector<int> servesApplications; // application numbers
    std::vector<tEngineConnectInfo*> receivesFromConnections;
    std::vector<CCoderInfo_Base*> fedByCoders;

    // Read by the diagnostics; the client's receive paths do not feed them.
    RollingStats<int, 150> deliverySpacing;
    RollingStats<int, 150> queueingSpacing;
    // The frame-generation, frame-arrival, frame-queued and frame-delivered intervals (ms)
    // the diagnostics turn into rates; 0 while nothing measures them, as in the client.
    float frameGenerationIntervalMs = 0.0f;
    float frameArrivalIntervalMs = 0.0f;
    float frameQueuedIntervalMs = 0.0f;
    float frameDeliveredIntervalMs = 0.0f;
    // The frame-rate measuring period that each diagnostics report restarts: the coder's
    // frames counted when it began, when it began (ms) and the frames counted in it.
    uint64_t fpsPeriodFramesAtStart = 0;
    uint32_t fpsPeriodStart = 0;
    uint32_t fpsPeriodCount = 0;
    // A new period from now (ms): frames at start = the coder's frames now (0 without a
    // coder), count 0.
    void RestartFrameRatePeriod(uint32_t now);

    tKXPacketAVdataHeader firstPacketHeader; // of the current frame

    // How often the frame numbers have wrapped from 65535 to 1.
    uint32_t frameNumberWraps = 0;
    // The last decoded frame's timing for the reporting target: its receive time and the
    // time decoding ended, taken once after EndFrame and again as it is handed on (ms).
    uint32_t timingReceive = 0;
    uint32_t timingDecode = 0;
    uint32_t timingDecode2 = 0;

protected:
    // Every field but the coder, which keeps its one owner; of the jitter buffer only its
    // last timestamp and spacing.
    void CopyFieldsFrom(const CCoderInfo_Base& other);
};

class CCoderInfo : public CCoderInfo_Base {
public:
    static constexpr uint16_t kNoFrameSubmitted = 0xFFFF;

    CCoderInfo() = default;
    // Takes ownership of the coder.
    explicit CCoderInfo(std::unique_ptr<CCoder> ownCoder) { coder = std::move(ownCoder); }
    CCoderInfo(CCoderInfo&&) = default;
    CCoderInfo& operator=(CCoderInfo&&) = default;

    // A copy of every field, with the buffers of both packet lists duplicated and only the
    // last timestamp and spacing of the jitter buffer; the copy has no coder.
    std::unique_ptr<CCoderInfo> Duplicate() const;

    // Frees the current frame's packets.
    void Delete() { packets.DeletePackets(); }
    void DeleteOutputPackets() { outputPackets.DeletePackets(); }

    CVideoBufferPtrList packets; // of the current frame, in arrival order
    uint16_t lastSubmittedFrame = kNoFrameSubmitted; // the last frame handed to the decoder
    // Whether any frame has been handed over: 0xFFFF alone cannot tell "none yet" from
    // frame 65535.
    bool anyFrameSubmitted = false;
    CVideoBufferPtrList outputPackets;
};
