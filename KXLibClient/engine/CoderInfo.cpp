/*
 * Maintains a decoder's record: copying it without its coder, feeding its spacing windows at each
 * frame start and restarting its frame-rate period. The windows hold gaps between neighbouring
 * frames, so they depend on the timestamp and arrival time left by the previous call.
 */
#include "engine/CoderInfo.h"

#include "engine/RollingDiff.h"

// The list is written out by hand because the base record cannot be copied. A field added to the
// class must be added here too, or duplicates keep its default value.
void CCoderInfo_Base::CopyFieldsFrom(const CCoderInfo_Base& other)
{
    methodString = other.methodString;
    reverseInstruction = other.reverseInstruction;
    currentFrameNumber = other.currentFrameNumber;
    lastPacketIndex = other.lastPacketIndex;
    currentPacketCount = other.currentPacketCount;
    lastAVTimestamp = other.lastAVTimestamp;
    timestampSpacing = other.timestampSpacing;
    lastArrivalTime = other.lastArrivalTime;
    arrivalSpacing = other.arrivalSpacing;
    frameStartSeen = other.frameStartSeen;
    frameRcvTimer = other.frameRcvTimer;
    jitterBuffer = other.jitterBuffer;
    videoSetup = other.videoSetup;
    audioSetup = other.audioSetup;
    // The link lists are copied as plain pointers: the copy names the same neighbours, but their
    // own lists are not changed to name the copy.
    feedsCoders = other.feedsCoders;
    sendsToConnections = other.sendsToConnections;
    servesApplications = other.servesApplications;
    receivesFromConnections = other.receivesFromConnections;
    fedByCoders = other.fedByCoders;
    deliverySpacing = other.deliverySpacing;
    queueingSpacing = other.queueingSpacing;
    frameGenerationIntervalMs = other.frameGenerationIntervalMs;
    frameArrivalIntervalMs = other.frameArrivalIntervalMs;
    frameQueuedIntervalMs = other.frameQueuedIntervalMs;
    frameDeliveredIntervalMs = other.frameDeliveredIntervalMs;
    fpsPeriodFramesAtStart = other.fpsPeriodFramesAtStart;
    fpsPeriodStart = other.fpsPeriodStart;
    fpsPeriodCount = other.fpsPeriodCount;
    firstPacketHeader = other.firstPacketHeader;
    frameNumberWraps = other.frameNumberWraps;
    timingReceive = other.timingReceive;
    timingDecode = other.timingDecode;
    timingDecode2 = other.timingDecode2;
}

std::unique_ptr<CCoderInfo> CCoderInfo::Duplicate() const
{
    auto copy = std::make_unique<CCoderInfo>();
    copy->CopyFieldsFrom(*this);
    copy->packets = packets;
    copy->lastSubmittedFrame = lastSubmittedFrame;
    copy->anyFrameSubmitted = anyFrameSubmitted;
    copy->outputPackets = outputPackets;
    return copy;
}

void CCoderInfo_Base::RecordFrameStart(uint16_t timestamp, uint32_t receiveTime)
{
    // The first frame has no predecessor, and a gap measured from the initial zeros would be a
    // false sample.
    if (frameStartSeen) {
        const int stampGap = RollingDiff(lastAVTimestamp, timestamp);
        const int stampSpacing = stampGap < 0 ? -stampGap : stampGap; // at most 0x8000
        // Absolute gaps are sampled, so a frame stamped 10 ms before its predecessor adds 10. A
        // gap of exactly 100 is left out.
        if (stampSpacing < kTimestampSpacingLimitMs)
            timestampSpacing.AddSample(stampSpacing);
        const int arrivalGap = RollingDiff(lastArrivalTime, receiveTime);
        const uint32_t arrival =
            arrivalGap < 0 ? 0u - static_cast<uint32_t>(arrivalGap) : static_cast<uint32_t>(arrivalGap);
        if (arrival < kArrivalSpacingLimitMs)
            arrivalSpacing.AddSample(static_cast<int>(arrival));
    }
    // Runs even when a gap was left out, so a stall costs one sample: arrivals at 0, 500 and 516
    // ms skip the 500 and add 16.
    frameStartSeen = true;
    lastAVTimestamp = timestamp;
    lastArrivalTime = receiveTime;
}

void CCoderInfo_Base::RestartFrameRatePeriod(uint32_t now)
{
    // Notes the coder's running total without resetting it. A record from Duplicate has no coder
    // until one is given to it, so its base is 0.
    fpsPeriodFramesAtStart = coder ? coder->GetFramesCounted() : 0;
    fpsPeriodStart = now;
    fpsPeriodCount = 0;
}
