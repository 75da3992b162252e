// The engine client's video receive path: the video setup, gathering the packets of each
// frame per coder, handing a frame to its decoder once it is complete or overtaken, frame
// reports, the decode timing steps and the picture's way to the video target.
//
// Everything here runs on the engine thread.
#include "engine/KXEngineClient.h"

#include "engine/FrameNumbers.h"
#include "engine/KXReportingBase.h"
#include "log/KXLog.h"

#include <algorithm>
#include <set>

namespace {

// Valid only while a packet waits in a coder's list: BufferVideoPacket stores the index in this
// field, and submitBufferedFrame later overwrites it with the real frame number.
uint16_t PacketIndexOf(const CVideoBuffer& packet)
{
    return static_cast<uint16_t>(packet.GetInfo().frameNumber);
}

} // namespace

// Replaces the stream's decoder in a fixed order: unlink the old one, allocate and link the new
// one, tell the video target the picture size, then replay the packets that came too early.
// Returns 1 on success and 0 when the payload, connection or coder fails. By then the old decoder
// may already be unlinked.
int CKXEngineClient::ProcessReceiveVideoSetupPacket(CKXConnection* connection, const tKXNetHeader&,
                                                    KXPayload payload)
{
    tKXPacketVideoSetup setup;
    if (!KXReadPacketVideoSetup(payload, setup))
        return 0;
    const std::string method(setup.method);
    const std::shared_ptr<tEngineConnectInfo> record = FindConnectionInfo(connection);
    if (!record) {
        KXLogLine(LOG_LEVEL_CRITICAL, "ProcessReceiveVideoSetupPacket : Missing connection");
        return 0;
    }
    const unsigned streamId = setup.header.streamId;
    uint16_t carriedFrameNumber = 0;
    // A repeated setup for a stream replaces its decoder. FindVideoCoder returns the first match,
    // so the old one must be out of the connection's list before the new one goes in. Its frame
    // number is carried over, with 0 meaning there is nothing to carry.
    if (CCoderInfo* old = FindVideoCoder(*record, streamId)) {
        carriedFrameNumber = old->coder->GetFrameNo();
        UnlinkCoderFromConnection(old, record.get(), false);
    }
    CCoderInfo* coder = AllocateCoder(CODER_CLASS_VIDEO, static_cast<int>(streamId), method.c_str());
    if (!coder) {
        KXLogLine(LOG_LEVEL_CRITICAL, "ProcessReceiveVideoSetupPacket : No coder was available (%s)", method.c_str());
        return 0;
    }
    if (carriedFrameNumber != 0)
        coder->coder->SetFrameNo(carriedFrameNumber);
    // FindVideoCoder matches on this number, so it must be set before the replay below looks for
    // the stream's decoder.
    coder->coder->SetStreamNo(streamId);
    coder->videoSetup = setup.header;
    if (!LinkDecoderToConnection(coder, record.get())) {
        KXLogLine(LOG_LEVEL_CRITICAL, "ProcessReceiveVideoSetupPacket : Could not link connection and coder (%s)",
                  method.c_str());
        CheckCoderRefCount(coder);
        return 0;
    }
    {
        CritSectScope hold(m_videoTargetLock);
        if (m_videoTarget)
            m_videoTarget->SetScreenDimensions(setup.header.width, setup.header.height, setup.header.aspect);
    }
    // Last on purpose: a replayed packet can complete a frame, which is then decoded and drawn at
    // once, so the decoder must be linked and the screen dimensions set by now.
    ReplayEarlyVideoPackets();
    return 1;
}

void CKXEngineClient::ReplayEarlyVideoPackets()
{
    // Taken out first: a packet whose stream still has no setup goes back to the (now
    // empty) list while this one is walked, to wait for its own setup.
    std::list<tEarlyVideoPacket> early;
    {
        CritSectScope hold(m_earlyLock);
        early.swap(m_earlyVideoPackets);
    }
    for (const tEarlyVideoPacket& packet : early) {
        KXLogLine(LOG_ENGINE_TRACE, "Processing previously stored early video packet");
        // Counted and observed when they first arrived.
        GatherVideoPacket(packet.connection, packet.header, packet.data, packet.receiveTime);
    }
}

size_t CKXEngineClient::GetEarlyVideoPacketCount() const
{
    CritSectScope hold(m_earlyLock);
    return m_earlyVideoPackets.size();
}

// Called when a packet's connection is known but its stream has no decoder yet. The payload bytes
// are copied because the packet outlives this call; the original receive time is kept so that
// later timing still counts from the real arrival.
void CKXEngineClient::StoreEarlyVideoPacket(CKXConnection* connection, const tKXPacketAVdataHeader& header,
                                            KXPayload data, uint32_t receiveTime)
{
    CritSectScope hold(m_earlyLock);
    KXLogLine(LOG_LEVEL_INFO,
              "Video Decoder: Video data arrived, but no video setup. Storing it in case it should arrive soon. "
              "Already got %d frames buffered.",
              static_cast<int>(m_earlyVideoPackets.size()));
    // The server decides how much comes before a setup: only the newest are kept.
    if (m_earlyVideoPackets.size() >= kMaxEarlyVideoPackets) {
        KXLogLine(LOG_LEVEL_WARNING, "Video Decoder: %d video packets wait for a setup, dropping the oldest",
                  static_cast<int>(m_earlyVideoPackets.size()));
        // Dropping one before adding one keeps the list at kMaxEarlyVideoPackets or fewer.
        m_earlyVideoPackets.pop_front();
    }
    m_earlyVideoPackets.push_back({connection, header, std::vector<uint8_t>(data.begin(), data.end()), receiveTime});
}

// Entries whose inner coder is null are skipped, so a caller that gets a result may use its coder
// without checking it again.
CCoderInfo* CKXEngineClient::FindVideoCoder(tEngineConnectInfo& record, unsigned streamId)
{
    for (CCoderInfo* coder : record.videoDecoders) {
        if (coder->coder && coder->coder->GetStreamNo() == streamId)
            return coder;
    }
    return nullptr;
}

int CKXEngineClient::ProcessReceiveVideoPacket(CKXConnection* connection, const tKXNetHeader&,
                                               const tKXPacketAVdataHeader& avHeader, KXPayload data,
                                               uint32_t receiveTime)
{
    // The dispatch has read the AV header and checked that the payload holds it.
    return ProcessReceiveVideoPacketDetails(connection, avHeader, data, receiveTime) ? 1 : 0;
}

bool CKXEngineClient::ProcessReceiveVideoPacketDetails(CKXConnection* connection,
                                                       const tKXPacketAVdataHeader& header, KXPayload data,
                                                       uint32_t receiveTime)
{
    // The observer runs before the target check, so it also sees packets that are then ignored for
    // want of a video target. Those are neither counted nor stored.
    if (m_videoPacketObserver)
        m_videoPacketObserver(header.frameNumber, header, data.data(), data.size(), receiveTime);
    {
        // The lock covers just this test. OnVideoStreamData takes it again and repeats the check
        // before drawing, since the target may have gone in the meantime.
        CritSectScope hold(m_videoTargetLock);
        if (!m_videoTarget) {
            KXLogLine(LOG_VIDEO_DECODER_LONGWINDED, "Video Decoder: Video frame arrived, but no target");
            return true;
        }
    }
    DebugDumpPacket("Receiving", CODER_CLASS_VIDEO, data.data(), data.size());
    ++m_packetsReceivedTotal;
    ++m_packetsReceivedRecent;
    return GatherVideoPacket(connection, header, data, receiveTime);
}

// Sorts one packet into its coder's current frame, for fresh and replayed packets alike. Returns
// true when the packet goes no further here (connection ended, no setup yet, or too old) and false
// once it has been handed to BufferVideoPacket, even if that discards it.
bool CKXEngineClient::GatherVideoPacket(CKXConnection* connection, const tKXPacketAVdataHeader& h, KXPayload data,
                                        uint32_t receiveTime)
{
    const std::shared_ptr<tEngineConnectInfo> record = FindConnectionInfo(connection);
    if (!record) {
        // Its connection has ended: no setup can come for it any more.
        KXLogLine(LOG_LEVEL_WARNING, "Video Decoder: video packet of a connection that has ended, dropped");
        return true;
    }
    CCoderInfo* coder = FindVideoCoder(*record, h.StreamId());
    if (!coder) {
        StoreEarlyVideoPacket(connection, h, data, receiveTime);
        return true;
    }
    const uint16_t f = h.frameNumber;
    const uint16_t o = coder->currentFrameNumber;
    // A lower number is stale unless the 16-bit counter has probably wrapped. With o = 100, frame
    // 98 is late and dropped; with o = 65535, frame 1 has to get through as the next frame.
    if (f < o && !FrameNumberProbablyWrapped(o, f)) {
        KXLogLine(LOG_LEVEL_INFO, "Video decoder: Old packet received");
        return true;
    }

    const uint32_t now = GetTimeProvider().GetTime();
    // For a replayed packet receiveTime is its first arrival and can lie well before now. When the
    // tracker returns true, the inputs tied to this frame are stamped as received.
    if (m_frameTiming.RecordFramePacketArrival(f, receiveTime, now)) {
        std::set<uint16_t> inputs;
        {
            // The indexes are copied out under the lock, so the input timings are recorded without
            // holding it.
            CritSectScope hold(m_reportingTargetLock);
            if (m_reportingTarget)
                m_reportingTarget->ReadInputIndexes(f, inputs);
        }
        for (uint16_t input : inputs)
            GetInputTimingTracker().recordEventTime(input, FRAME_RECEIVED, now);
    }
    if (h.PacketIndex() == 0)
        KXLogLine(LOG_VIDEO_DECODER_LONGWINDED, "Video Decoder: frame received (frame no. %d) - %d.%d. We're on %d.%d",
                  f, f, h.PacketIndex(), o, coder->lastPacketIndex);
    else
        KXLogLine(LOG_VIDEO_DECODER_LONGWINDED, "Video Decoder: frame received - %d.%d. We're on %d.%d", f,
                  h.PacketIndex(), o, coder->lastPacketIndex);

    // A packet of the current frame continues it, even when the frames carry no packet
    // count: only with nothing gathered yet does a count of 0 make a frame start again.
    const bool startsFrame = f > o || static_cast<int>(f) < static_cast<int>(o) - 1000 ||
                             (coder->currentPacketCount == 0 && coder->packets.empty());
    // Reached by a number at most 1000 below the current one that the wrap test above let through.
    // It belongs to neither the current frame nor a new one.
    if (!startsFrame && f != o) {
        KXLogLine(LOG_LEVEL_WARNING, "Video Decoder: Old frame received - %d.%d. We're on %d.%d", f, h.PacketIndex(),
                  o, coder->lastPacketIndex);
        return true;
    }
    if (startsFrame) {
        // Numbering skips 0 when it wraps, so 65535 is followed by 1 and that step counts as no
        // loss.
        const uint16_t expected = o == 65535 ? 1 : static_cast<uint16_t>(o + 1);
        // Frame 0 is never sent: a coder still on it has seen no frame, so nothing before
        // this one can have been lost.
        if (f != expected && o != 0) {
            // Worked out as int so that it can go negative instead of wrapping. From frame 10 to
            // frame 13 it gives 13 - 10 - 1 = 2 frames, charged as 2 * kPacketsPerLostFrame
            // packets, since the real packet count of an unseen frame is unknown. A result of zero
            // or less adds nothing.
            const int missing = static_cast<int>(f) - static_cast<int>(o) - 1;
            if (missing > 0)
                AddLostPackets(kPacketsPerLostFrame * static_cast<uint32_t>(missing));
            else
                KXLogLine(LOG_LEVEL_ERROR, "Negative packet loss requested - can happen if a very old frame turns up");
        }
        KXLogLine(LOG_VIDEO_DECODER_LONGWINDED, "Video Decoder: Sending frame and resetting to next frame");
        sendBufferedFrameAndSetupNext(*coder, h, receiveTime);
    }
    // Buffering comes first so that the packet just received can be the one that completes the
    // frame. If it is discarded, the completeness test simply sees the list as it was.
    BufferVideoPacket(*coder, h, data);
    FlushIfComplete(*coder, f);
    return false;
}

void CKXEngineClient::BufferVideoPacket(CCoderInfo& coder, const tKXPacketAVdataHeader& h, KXPayload data)
{
    const uint16_t f = h.frameNumber;
    const uint16_t index = static_cast<uint16_t>(h.PacketIndex());
    CritSectScope hold(GetCoderLock());
    // Refuses a packet whose frame has already gone to the decoder. If frame 20 was sent complete
    // and one of its packets arrives again, 20 < 20 fails and the packet is dropped; kept, it
    // would sit in the list and be submitted as frame 20 again when frame 21 starts. Until a first
    // submission lastSubmittedFrame means nothing, hence the flag.
    const bool after = !coder.anyFrameSubmitted || coder.lastSubmittedFrame < f ||
                       FrameNumberProbablyWrapped(coder.lastSubmittedFrame, f);
    if (!after) {
        KXLogLine(LOG_ENGINE_EVENTS, "Packet from already supplied frame delivered, so discarded");
        return;
    }
    // Completeness is judged by the number of buffered packets, so indexes must be distinct. With
    // a count of 3, packets 0, 1, 1 would otherwise pass as a whole frame although 2 is missing.
    for (const auto& buffered : coder.packets) {
        if (PacketIndexOf(*buffered) == index) {
            KXLogLine(LOG_ENGINE_EVENTS, "Packet with duplicate sequence number discarded");
            return;
        }
    }
    auto packet = std::make_unique<CVideoBuffer>();
    // If the copy fails nothing is buffered, and the frame stays one packet short as if the packet
    // had been lost.
    if (!packet->OverwriteFromData(data.data(), data.size(), h.FrameFlag()))
        return;
    // A buffered packet's frame number is its index within the frame.
    packet->GetInfo().frameNumber = index;
    coder.packets.push_back(std::move(packet));
    coder.lastPacketIndex = index;
    // The frame is a key frame whichever of its packets says so and arrives first.
    if (h.IsKeyFrame())
        coder.firstPacketHeader.flags |= KX_AV_FLAG_KEY_FRAME;
}

void CKXEngineClient::sendBufferedFrameAndSetupNext(CCoderInfo& coder, const tKXPacketAVdataHeader& h,
                                                    uint32_t receiveTime)
{
    // Must come before the fields below change: submitBufferedFrame reads the header, frame number
    // and packet count of the outgoing frame from this same coder. SEND_FRAME_ANY lets an
    // incomplete frame go too, because a newer one has overtaken it.
    sendBufferedFrame(coder, SEND_FRAME_ANY);
    const uint16_t previous = coder.currentFrameNumber;
    coder.firstPacketHeader = h;
    if (FrameNumberProbablyWrapped(previous, h.frameNumber)) {
        KXLogLine(LOG_LEVEL_IMPORTANT, "Video frame number wrap. Was %d now %d", previous, h.frameNumber);
        ++coder.frameNumberWraps;
    }
    coder.currentFrameNumber = h.frameNumber;
    coder.lastPacketIndex = static_cast<uint16_t>(h.PacketIndex());
    // A frame without the count field has no count, whatever the frame before it had.
    coder.currentPacketCount = h.HasPacketCount() ? h.packetCount : 0;
    coder.coder->SetFrameNo(h.frameNumber);
    coder.coder->SetFrameTimestamp(h.timestamp);
    coder.RecordFrameStart(h.timestamp, receiveTime);
}

// Submits the buffered frame if it meets the condition, then sends the frame report. True means
// that the frame was submitted, not that it gave a picture. The lock is released after the test,
// and submitBufferedFrame takes it again to remove the packets.
bool CKXEngineClient::sendBufferedFrame(CCoderInfo& coder, int condition)
{
    {
        CritSectScope hold(GetCoderLock());
        switch (condition) {
        case SEND_FRAME_ANY:
            if (coder.packets.empty())
                return false;
            break;
        case SEND_FRAME_COMPLETE:
            // A frame without a packet count has currentPacketCount 0, which a non-empty list
            // never equals. Such a frame therefore goes out only through SEND_FRAME_ANY, when the
            // next frame starts.
            if (coder.packets.empty() || coder.packets.size() != coder.currentPacketCount) {
                KXLogLine(LOG_VIDEO_DECODER_LONGWINDED, "Partial frame not flushed");
                return false;
            }
            break;
        default:
            KXLogLine(LOG_LEVEL_ERROR, "sendBufferedFrame does not understand passed condition (%d)", condition);
            return false;
        }
    }
    submitBufferedFrame(coder);
    // Sent after the submission so that the verdict ReportFrame has just recorded for this frame
    // is already there.
    SendFrameReport(coder);
    return true;
}

// The number check makes a request for a frame that is no longer current harmless: it is logged,
// and the frame now being gathered is left alone.
void CKXEngineClient::FlushIfComplete(CCoderInfo& coder, uint16_t frame)
{
    if (frame == coder.currentFrameNumber)
        sendBufferedFrame(coder, SEND_FRAME_COMPLETE);
    else
        KXLogLine(LOG_ENGINE_EVENTS, "ProcessVideoFlush: Not processing because available frame is %d, not %d",
                  coder.currentFrameNumber, frame);
}

int CKXEngineClient::ProcessVideoFlush(uint32_t frame)
{
    CCoderInfo* coder = FindFirstCoder(CODER_CLASS_VIDEO);
    if (!coder || !coder->coder)
        return 0;
    // Cut to 16 bits to compare with the coder's frame number: 65541 becomes 5.
    FlushIfComplete(*coder, static_cast<uint16_t>(frame));
    return 0;
}

int CKXEngineClient::ProcessVideoStalled()
{
    KXLogLine(LOG_ENGINE_TRACE, "Video too long: Flushing any buffered video");
    CCoderInfo* coder = FindFirstCoder(CODER_CLASS_VIDEO);
    // Only a complete frame goes out here; a partial one stays buffered until its packets arrive
    // or a newer frame overtakes it.
    if (coder && coder->coder)
        sendBufferedFrame(*coder, SEND_FRAME_COMPLETE);
    return 0;
}

// Takes the buffered packets, puts them in order, decides whether the frame can be decoded, feeds
// it to the decoder joined or packet by packet, then ends the frame and passes on the picture.
// Needs at least one buffered packet, which sendBufferedFrame checks: the code below uses the
// first and last one without testing.
void CKXEngineClient::submitBufferedFrame(CCoderInfo& coder)
{
    CVideoBufferPtrList packets;
    tKXPacketAVdataHeader header;
    uint16_t b = 0;
    uint16_t n = 0;
    {
        // Packets and frame details are copied out together under the lock, so they belong to the
        // same frame and the slow decoding runs without it. Setting lastSubmittedFrame here makes
        // BufferVideoPacket refuse later arrivals for this frame.
        CritSectScope hold(GetCoderLock());
        packets = std::move(coder.packets);
        coder.packets.DeletePackets();
        header = coder.firstPacketHeader;
        b = coder.currentFrameNumber;
        n = coder.currentPacketCount;
        coder.lastSubmittedFrame = b;
        coder.anyFrameSubmitted = true;
    }
    m_frameTiming.RecordEventTime(b, FRAME_READY_TO_SUBMIT, GetTimeProvider().GetTime());
    KXLogLine(LOG_VIDEO_LAG_LONGWINDED, "submitBufferedFrame: Frame Arrived for decoding");
    ++m_framesSubmittedRecent;

    // Datagrams may arrive in any order: the frame is put together in packet order.
    std::vector<CVideoBuffer*> ordered;
    ordered.reserve(packets.size());
    for (const auto& packet : packets)
        ordered.push_back(packet.get());
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const CVideoBuffer* a, const CVideoBuffer* b) { return PacketIndexOf(*a) < PacketIndexOf(*b); });
    const size_t r = ordered.size();
    // A count of 0 means the size is unknown, so nothing can be called missing. With n = 5 and r =
    // 3, two packets are added to the loss and the frame is reported corrupt, even if the decoder
    // can still make a picture of it.
    if (n != 0 && r != n) {
        KXLogLine(LOG_VIDEO_DECODER_LONGWINDED, "Sending partial frame (packets missing)");
        if (n > r)
            AddLostPackets(static_cast<uint32_t>(n - r));
        else
            KXLogLine(LOG_LEVEL_ERROR, "Negative packet loss requested - can happen if a very old frame turns up");
        ReportFrame(b, false);
    }
    // Whole when the indexes run 0 .. n - 1 (they are distinct, so the last one tells).
    const bool whole = n == 0 || (r == n && PacketIndexOf(*ordered.back()) + 1u == n);
    // A decoder that cannot take truncated frames never sees this one: no Code and no EndFrame
    // call is made for it, and the local packet list is released on return.
    if (!whole && !coder.coder->SupportsTruncatedFrames()) {
        // Tells the two kinds of gap apart for the log. With n = 4, packets 0, 1, 2 end at 2 + 1 =
        // 3, so the final packet is missing; packets 0, 1, 3 end at 3 + 1 = 4, so the gap is
        // earlier.
        if (r == 0 || PacketIndexOf(*ordered.back()) + 1u != n)
            KXLogLine(LOG_LEVEL_WARNING, "Corrupt frame %d: Missing final packet got %d of %d", b,
                      static_cast<int>(r), static_cast<int>(n));
        else
            KXLogLine(LOG_LEVEL_WARNING, "Corrupt frame %d: Missing packets got %d of %d", b, static_cast<int>(r),
                      static_cast<int>(n));
        ReportFrame(b, false);
        return;
    }

    if (coder.coder->SupportsCombinedPackets()) {
        size_t total = 0;
        for (const CVideoBuffer* packet : ordered)
            total += packet->GetLength();
        CVideoBuffer joined;
        // The first packet's info serves as the pattern for the joined buffer. A failed Create
        // matters only when there are bytes to hold; an empty frame carries on.
        if (!joined.Create(&ordered.front()->GetInfo(), total) && total != 0) {
            KXLogLine(LOG_LEVEL_ERROR, "Video Decoder: no room to join frame %d (%d bytes)", b, static_cast<int>(total));
            ReportFrame(b, false);
            return;
        }
        size_t at = 0;
        for (const CVideoBuffer* packet : ordered) {
            // An empty packet adds no bytes, and skipping it avoids copying from a data pointer
            // that may not be usable.
            if (packet->GetLength() == 0)
                continue;
            std::copy_n(packet->GetData(), packet->GetLength(), joined.GetData() + at);
            at += packet->GetLength();
        }
        joined.SetLength(total);
        joined.GetInfo().frameNumber = b;
        KXLogLine(LOG_VIDEO_DECODER_SUMMARY,
                  "Frame %4d being pushed to decoder. Total packets %2d vs %2d arrived. bytes to decode %5d bytes", b,
                  static_cast<int>(n), static_cast<int>(r), static_cast<int>(total));
        submitPacket(coder, joined, header, b);
    } else {
        for (CVideoBuffer* packet : ordered) {
            // The field held the packet index until now. The sorting and the gap checks are
            // finished, so it can take the frame number the decoder expects.
            packet->GetInfo().frameNumber = b;
            const eCoderResult result = submitPacket(coder, *packet, header, b);
            // These results end the frame early, so the remaining packets are not offered.
            // CR_CORRUPTION is not among them: the frame is reported corrupt, but the decoder
            // still gets the rest.
            if (result == CR_ERROR || result == CR_READY || result == CR_DROPPED)
                break;
        }
    }
    m_frameTiming.RecordEventTime(b, FRAME_SUBMITTED, GetTimeProvider().GetTime());
    m_videoEfficiency.DecoderFrameArrived(b);
    // The pointers in ordered refer to these packets and must not be used from here on. The joined
    // buffer has gone out of scope too, so EndFrame has to work from what the decoder took in
    // during Code.
    packets.DeletePackets();

    const eCoderResult result = coder.coder->EndFrame();
    KXLogLine(LOG_VIDEO_DECODER_SUMMARY, "Decoder: End Frame %5d : result: %2d ('%s')", b, static_cast<int>(result),
              eCoderResultToString(result));
    // Anything but CR_READY means there is no picture, so nothing is drawn and the target keeps
    // what it had.
    if (result != CR_READY) {
        KXLogLine(LOG_LEVEL_WARNING,
                  "Video Decoder: Ended frame %d, but don't have anything to show for it. Error code %d (%s)", b,
                  static_cast<int>(result), eCoderResultToString(result));
        ReportFrame(b, false);
        return;
    }
    // Null both when there is no output and when the output is not a video buffer; either way the
    // frame is reported corrupt.
    auto* picture = dynamic_cast<CVideoBuffer*>(coder.coder->GetOutput());
    if (!picture) {
        KXLogLine(LOG_LEVEL_ERROR, "Video Decoder: decoder did not produce a buffer. That's what decoding means, so "
                                   "something is very wrong.");
        ReportFrame(b, false);
        return;
    }
    // A frame the stages finish only at its end is valid too; a report made earlier for
    // it (a corrupt one) stands, as the tracker keeps the first.
    ReportFrame(b, true);
    StampDecodeTiming(coder);
    ProcessDecodedVideoFrame(coder, *picture, b);
    // The picture is the decoder's own output buffer, so it is flushed only after DrawScreen has
    // returned.
    picture->Flush();
}

// Hands one buffer to the decoder and turns its result into a frame report. The flags come from
// the frame's header, so each packet of a key frame is marked as key, whichever packet announced
// it. Results not listed report nothing and leave the verdict to EndFrame.
eCoderResult CKXEngineClient::submitPacket(CCoderInfo& coder, CVideoBuffer& buffer,
                                           const tKXPacketAVdataHeader& header, uint16_t frame)
{
    const eCodeFlags flags = header.IsKeyFrame() ? CODE_FLAG_KEY_FRAME : CODE_FLAG_NONE;
    const eCoderResult result = coder.coder->Code(static_cast<int>(header.InputIndex()), &buffer, flags);
    switch (result) {
    case CR_ERROR:
    case CR_CORRUPTION:
    case CR_DROPPED:
        ReportFrame(frame, false);
        break;
    case CR_READY:
        ReportFrame(frame, true);
        break;
    default:
        break;
    }
    return result;
}

// Both decode stamps get the same moment, so the timing report shows no gap between them; the
// receive stamp comes from the arrival time kept for the frame.
void CKXEngineClient::StampDecodeTiming(CCoderInfo& coder)
{
    const uint32_t now = GetTimeProvider().GetTime();
    coder.timingReceive = coder.lastArrivalTime;
    coder.timingDecode = now;
    coder.timingDecode2 = now;
}

void CKXEngineClient::ProcessDecodedVideoFrame(CCoderInfo& coder, CVideoBuffer& picture, uint16_t frame)
{
    picture.GetInfo().frameNumber = frame;
    m_frameTiming.RecordEventTime(frame, FRAME_DECODED, GetTimeProvider().GetTime());
    KXLogLine(LOG_VIDEO_LAG_LONGWINDED, "ProcessDecodedVideoFrame: Frame Arrived from decoder (frame no. %d)", frame);
    ++m_framesDecodedRecent;
    StampDecodeTiming(coder);
    OnVideoStreamData(coder, picture);
}

void CKXEngineClient::OnVideoStreamData(CCoderInfo& coder, CVideoBuffer& picture)
{
    KXLogLine(LOG_VIDEO_LAG_LONGWINDED,
              "OnVideoStreamData: Frame presented (frame no. %d) (directly or from jitter buffer)",
              picture.GetInfo().frameNumber);
    // Held through the drawing, so the target cannot be exchanged under this lock while DrawScreen
    // uses it. The HUD call below also relies on it being held.
    CritSectScope hold(m_videoTargetLock);
    if (!m_videoTarget)
        return;
    {
        // Taken inside the video target lock. Code that needs both must keep this order, as taking
        // them the other way round on another thread could deadlock.
        CritSectScope reporting(m_reportingTargetLock);
        if (m_reportingTarget)
            m_reportingTarget->ReportFrameTiming(coder.timingReceive, coder.timingDecode, coder.timingDecode2);
    }
    // The HUD changes together with the picture it belongs to.
    SyncHUDDataWithDisplayLocked();
    const FRAME_TYPE type = picture.GetInfo().frameFlag ? FRAME_TYPE_DECODED : FRAME_TYPE_DECODED_NO_FLAG;
    m_videoTarget->DrawScreen(&picture, type);
}

// With no connection the verdict is dropped, not kept for later. That can happen when
// FindFirstCoder has supplied the fake video coder.
void CKXEngineClient::ReportFrame(uint16_t frame, bool valid)
{
    if (GetConnectionCount() == 0) {
        KXLogLine(LOG_LEVEL_WARNING, "Cannot send frame report: No connection info");
        return;
    }
    if (valid)
        m_rtp.ReportValidFrame(frame);
    else
        m_rtp.ReportCorruptFrame(frame);
}

void CKXEngineClient::SendFrameReport(const CCoderInfo& coder)
{
    if (GetConnectionCount() == 0) {
        KXLogLine(LOG_LEVEL_WARNING, "Cannot send frame report: No connection info");
        return;
    }
    // Frame reports go by RTP only.
    if (m_rtp.IsReceivingData())
        m_rtp.SendErrorReport(static_cast<uint16_t>(coder.coder->GetStreamNo()));
}

// Both counters must move together: the total feeds the loss percentage for the whole session,
// while the recent one feeds the current percentage and the connection health.
void CKXEngineClient::AddLostPackets(uint32_t packets)
{
    m_packetsLostTotal += packets;
    m_packetsLostRecent += packets;
}

// Looks at the first connection only and may return null. Without a connection, video falls back
// to the fake coder, which may itself be null, and audio gets nothing.
CCoderInfo* CKXEngineClient::FindFirstCoder(eCoderClasses coderClass)
{
    // This local list shares ownership of the records, which keeps the decoder list referenced
    // below alive until the function returns.
    const std::vector<std::shared_ptr<tEngineConnectInfo>> records = GetConnections();
    if (records.empty())
        return coderClass == CODER_CLASS_VIDEO ? m_fakeVideoCoder.load() : nullptr;
    const std::vector<CCoderInfo*>& coders =
        coderClass == CODER_CLASS_VIDEO ? records.front()->videoDecoders : records.front()->audioDecoders;
    return coders.empty() ? nullptr : coders.front();
}

void CKXEngineClient::RecordFrameDropped(uint16_t frame)
{
    m_frameTiming.RecordFrameDropped(frame);
}
