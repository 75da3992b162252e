// The engine client's diagnostics: its tokens filled into texts after the engine's own,
// the diagnostics JSON of each metrics report, and the reset of the per-report figures
// that follows it.
//
// The coders and their statistics belong to the engine thread, which changes and deletes
// them, so every text is filled and every reset made there (CallOnEngineThread); the
// caller (the metrics thread, the main thread) waits for it.
#include "engine/KXEngineClient.h"

#include "engine/KXClientDiagnostics.h"
#include "engine/KXDiagTemplate.h"
#include "engine/KXReportingBase.h"
#include "log/KXLog.h"


namespace {

// What a coder token reads when the stream has no coder.
const std::string kNoCoder = "0";

// Gives null both for a missing record and for a record that has no coder yet, so callers need a
// single null test. The pointer is borrowed from the record, which keeps ownership, so it is used
// only within the engine thread call that looked it up.
const CCoder* CoderOf(const CCoderInfo* info)
{
    return info ? info->coder.get() : nullptr;
}

double AverageFrameBytes(const CCoder& coder)
{
    // Before the first counted frame the divisor would be 0, so the average reads 0. Otherwise it
    // is bytes over frames: 90000 bytes in 60 frames give 1500.0.
    const uint64_t frames = coder.GetFramesCounted();
    return frames ? static_cast<double>(coder.GetTotalInputBytes()) / static_cast<double>(frames) : 0.0;
}

// 1000 / an interval in ms; 0 for an interval of 0.
double PerSecond(double intervalMs)
{
    // An interval that was never set is 0 and would otherwise divide to infinity in the text. An
    // interval of 20 ms gives 50 a second.
    return intervalMs == 0.0 ? 0.0 : 1000.0 / intervalMs;
}

} // namespace

// Fills the caller's text on the engine thread and waits for the result. Nothing is reset here, so
// it can be called between reports without disturbing the figures the next report will carry.
std::string CKXEngineClient::DiagCreateString(const std::string& text, bool withUnits)
{
    std::string filled;
    // When the call reports failure the result is an empty string, not a partly filled text.
    if (!CallOnEngineThread([&] { filled = FillDiagnosticsTemplate(text, withUnits); }, kDiagnosticsWaitMs))
        return {};
    return filled;
}

// Produces one metrics report and starts the next reporting period. Each call ends a period, so a
// second caller would shorten the period the first one sees; a text that should leave the figures
// alone goes through DiagCreateString.
std::string CKXEngineClient::DiagGetJSON()
{
    // Stays the result if the fill does not run, so the caller still gets a valid, empty JSON
    // object.
    std::string json = "{}";
    CallOnEngineThread(
        [&] {
            // The fill must come before the reset, or the report would read the cleared windows
            // and counters. Both run in one engine thread call, so no packet that thread handles
            // can fall between them and go uncounted.
            json = FillDiagnosticsTemplate(KXClientDiagnosticsJSONTemplate(), false);
            ResetReportStatistics();
        },
        kDiagnosticsWaitMs);
    return json;
}

// Resets more than frame rates: it is the same reset that follows a JSON report, so the per-report
// packet counts, connection health and lag windows start again too.
void CKXEngineClient::DiagResetFPSStats()
{
    CallOnEngineThread([&] { ResetReportStatistics(); }, kDiagnosticsWaitMs);
}

// engine thread
void CKXEngineClient::ResetReportStatistics()
{
    // The time is read once, so the frame rate periods of all the coders restart at the same
    // instant and stay comparable.
    const uint32_t now = GetTimeProvider().GetTime();
    ForEachCoder([now](CCoderInfo& info) {
        info.RestartFrameRatePeriod(now);
        if (info.coder)
            info.coder->ClearStats();
    });
    // The pointer is loaded once into a local, so the test and the call use the same one. Only the
    // rate period is restarted in this step.
    if (CCoderInfo* card = m_fakeVideoCoder.load())
        card->RestartFrameRatePeriod(now);

    // Only the per-report counters go back to 0. The lost and received totals are left alone, so
    // %PACKETSLOST% keeps growing across reports while %PACKETSLOSTPERDUMP% starts again.
    m_packetsReceivedRecent = 0;
    m_packetsLostRecent = 0;
    m_framesSubmittedRecent = 0;
    m_framesDecodedRecent = 0;
    m_displayedFrames = 0;
    {
        // The lock covers the null test and the call together, and the inner scope releases it
        // before the remaining resets.
        CritSectScope hold(m_reportingTargetLock);
        if (m_reportingTarget)
            m_reportingTarget->ResetConnectionHealth();
    }
    m_lagWindows.Reset();
    ResetStats();
}

// engine thread
std::string CKXEngineClient::FillDiagnosticsTemplate(const std::string& text, bool withUnits)
{
    // The base engine fills its own tokens first; every replacement below then works on that same
    // string, in place.
    std::string out = CKXEngine::DiagCreateString(text, withUnits);
    // Coder and record are looked up separately because a record can exist without a coder. In
    // that case the coder tokens read "0" while the record tokens still show the record's own
    // windows.
    const CCoder* video = CoderOf(FindFirstCoder(CODER_CLASS_VIDEO));
    const CCoder* audio = CoderOf(FindFirstCoder(CODER_CLASS_AUDIO));
    const CCoderInfo* videoRecord = FindFirstCoder(CODER_CLASS_VIDEO);
    const CCoderInfo* audioRecord = FindFirstCoder(CODER_CLASS_AUDIO);

    // A token whose value comes from a coder, or "0" without one.
    const auto fromCoder = [&](const char* token, const CCoder* coder, auto&& value) {
        KXDiagReplaceToken(out, token, [&]() -> std::string { return coder ? value(*coder) : kNoCoder; });
    };
    const auto fromRecord = [&](const char* token, const CCoderInfo* record, auto&& value) {
        KXDiagReplaceToken(out, token, [&]() -> std::string { return record ? value(*record) : kNoCoder; });
    };
    const auto averageBytes = [&](const CCoder& c) { return KXDiagBytesText(AverageFrameBytes(c), 1, "/f", withUnits); };
    const auto totalBytes = [&](const CCoder& c) {
        return KXDiagBytesText(static_cast<double>(c.GetTotalInputBytes()), 2, "", withUnits);
    };
    const auto rollingBytes = [&](STATS_VALUE which) {
        // The returned lambda runs after this one has ended, so it copies the statistic wanted; a
        // reference to that parameter would dangle. withUnits belongs to the enclosing function
        // and may be held by reference.
        return [&, which](const CCoder& c) {
            return KXDiagBytesText(c.GetFrameInputBytesStats().Get(which), 1, "/f", withUnits);
        };
    };
    const auto maxBytes = [&](const CCoder& c) {
        return KXDiagBytesText(static_cast<double>(c.GetMaxFrameInputBytes()), 1, "", withUnits);
    };
    const auto rate = [&](STATS_VALUE which) {
        return [&, which](const CCoder& c) { return KXDiagRateText(c.GetFPSStats().Get(which), withUnits); };
    };
    const auto averageTime = [&](const CCoder& c) { return KXDiagTimeText(c.GetAverageCodeTimeMS(), withUnits); };
    const auto maxTime = [&](const CCoder& c) { return KXDiagTimeText(c.GetMaxCodeTimeMS(), withUnits); };
    // The pointer to member picks which window of the record is read, so one helper serves the
    // timestamp, arrival, queueing and delivery spacings alike.
    const auto spacing = [&](RollingStats<int, 150> CCoderInfo_Base::*window, STATS_VALUE which) {
        return [&, window, which](const CCoderInfo& r) { return KXDiagTimeText((r.*window).Get(which), withUnits); };
    };
    // For figures the client itself holds: they need no coder, so there is no "0" fallback, and no
    // unit is added whatever withUnits says.
    const auto statistic = [&](const char* token, auto&& value) {
        KXDiagReplaceToken(out, token, [&] { return KXDiagStatisticText(value()); });
    };

    KXDiagReplaceToken(out, "%BANDWIDTHIN%", [&] { return DiagGetAvgBandwidthIn(); });
    fromCoder("%AVGVIDBYTESIN%", video, averageBytes);
    fromCoder("%AVGAUDBYTESIN%", audio, averageBytes);
    // This token carries the video total alone, the same value as %TOTBYTESINVID%. The sum of
    // video and audio comes from DiagGetAvTotalBytesIn.
    fromCoder("%TOTBYTESIN%", video, totalBytes);
    fromCoder("%TOTBYTESINVID%", video, totalBytes);
    fromCoder("%TOTBYTESINAUD%", audio, totalBytes);
    fromCoder("%ROLLAVGVIDBYTESIN%", video, rollingBytes(STATS_MEAN));
    fromCoder("%ROLLAVGAUDBYTESIN%", audio, rollingBytes(STATS_MEAN));
    fromCoder("%ROLLSTDDEVVIDBYTESIN%", video, rollingBytes(STATS_STDDEV));
    fromCoder("%ROLLSTDDEVAUDBYTESIN%", audio, rollingBytes(STATS_STDDEV));
    fromCoder("%MAXVIDBYTESIN%", video, maxBytes);
    fromCoder("%MAXAUDBYTESIN%", audio, maxBytes);
    fromCoder("%AVGVIDFPS%", video, rate(STATS_MEAN));
    fromCoder("%MINVIDFPS%", video, rate(STATS_WINDOW_MIN));
    fromCoder("%MAXVIDFPS%", video, rate(STATS_WINDOW_MAX));
    KXDiagReplaceToken(out, "%VIDDECODEEFFICIENCY%", [&] {
        // Both counts cover the current reporting period. Holding the decoded count as a double
        // keeps the division from truncating: 57 decoded of 60 submitted give 0.95, not 0. With
        // nothing submitted the ratio is 0.
        const uint32_t submitted = m_framesSubmittedRecent.load();
        const double decoded = m_framesDecodedRecent.load();
        return KXDiagRatioText(submitted ? decoded / submitted : 0.0);
    });
    fromCoder("%AVGAUDFPS%", audio, rate(STATS_MEAN));
    fromCoder("%MINAUDFPS%", audio, rate(STATS_WINDOW_MIN));
    fromCoder("%MAXAUDFPS%", audio, rate(STATS_WINDOW_MAX));
    // Display rates come from the client's frame timing, not from a coder, so they are filled even
    // when no video coder exists.
    KXDiagReplaceToken(out, "%AVGDISPLAYFPS%", [&] { return KXDiagRateText(m_frameTiming.GetFPS(STATS_MEAN), withUnits); });
    KXDiagReplaceToken(out, "%MINDISPLAYFPS%",
                       [&] { return KXDiagRateText(m_frameTiming.GetFPS(STATS_WINDOW_MIN), withUnits); });
    KXDiagReplaceToken(out, "%MAXDISPLAYFPS%",
                       [&] { return KXDiagRateText(m_frameTiming.GetFPS(STATS_WINDOW_MAX), withUnits); });
    KXDiagReplaceToken(out, "%VIDEFFICIENCY%", [&] { return KXDiagRatioText(m_videoEfficiency.Get(STATS_MEAN)); });
    fromCoder("%AVGVIDDECTIME%", video, averageTime);
    fromCoder("%AVGAUDDECTIME%", audio, averageTime);
    fromCoder("%MAXVIDDECTIME%", video, maxTime);
    fromCoder("%MAXAUDDECTIME%", audio, maxTime);
    fromRecord("%ROLLAVGVIDSTAMPDELTA%", videoRecord, spacing(&CCoderInfo_Base::timestampSpacing, STATS_MEAN));
    fromRecord("%ROLLAVGAUDSTAMPDELTA%", audioRecord, spacing(&CCoderInfo_Base::timestampSpacing, STATS_MEAN));
    fromRecord("%ROLLSTDDEVVIDSTAMPDELTA%", videoRecord, spacing(&CCoderInfo_Base::timestampSpacing, STATS_STDDEV));
    fromRecord("%ROLLSTDDEVAUDSTAMPDELTA%", audioRecord, spacing(&CCoderInfo_Base::timestampSpacing, STATS_STDDEV));
    fromRecord("%ROLLAVGVIDPKTARRIVALDELTA%", videoRecord, spacing(&CCoderInfo_Base::arrivalSpacing, STATS_MEAN));
    fromRecord("%ROLLAVGAUDPKTARRIVALDELTA%", audioRecord, spacing(&CCoderInfo_Base::arrivalSpacing, STATS_MEAN));
    fromRecord("%ROLLSTDDEVVIDPKTARRIVALDELTA%", videoRecord,
               spacing(&CCoderInfo_Base::arrivalSpacing, STATS_STDDEV));
    fromRecord("%ROLLSTDDEVAUDPKTARRIVALDELTA%", audioRecord,
               spacing(&CCoderInfo_Base::arrivalSpacing, STATS_STDDEV));
    KXDiagReplaceToken(out, "%PACKETSLOST%", [&] { return DiagGetPacketsLostTotal(); });
    KXDiagReplaceToken(out, "%PACKETSRECEIVED%", [&] { return DiagGetPacketsReceivedTotal(); });
    KXDiagReplaceToken(out, "%PACKETSLOSTPERDUMP%", [&] { return DiagGetPacketsLost(); });
    KXDiagReplaceToken(out, "%PACKETSRECEIVEDPERDUMP%", [&] { return DiagGetPacketsReceived(); });
    KXDiagReplaceToken(out, "%PACKETSLOSTPERCENT%", [&] { return DiagGetPacketsLostPercent(); });
    KXDiagReplaceToken(out, "%CONNECTIONTYPE%", [&] { return DiagGetConnectionTypeDescription(); });
    KXDiagReplaceToken(out, "%CONNECTIONINT%", [&] { return DiagGetConnectionType(); });
    // Texts with units get the rating in words; texts without them, such as the JSON report, get
    // the number.
    KXDiagReplaceToken(out, "%CONNECTIONHEALTH%", [&] { return DiagGetConnectionHealthRating(!withUnits); });
    KXDiagReplaceToken(out, "%CONNECTIONHEALTHAVG%", [&] { return DiagGetConnectionHealthStat(STATS_MEAN); });
    KXDiagReplaceToken(out, "%CONNECTIONHEALTHMIN%", [&] { return DiagGetConnectionHealthStat(STATS_WINDOW_MIN); });
    KXDiagReplaceToken(out, "%CONNECTIONHEALTHMAX%", [&] { return DiagGetConnectionHealthStat(STATS_WINDOW_MAX); });
    statistic("%VIDEOLAGAVG%", [&] { return m_lagWindows.GetVideoLag(STATS_MEAN); });
    statistic("%VIDEOLAGMIN%", [&] { return m_lagWindows.GetVideoLag(STATS_WINDOW_MIN); });
    statistic("%VIDEOLAGMAX%", [&] { return m_lagWindows.GetVideoLag(STATS_WINDOW_MAX); });
    statistic("%INPUTLAGAVG%", [&] { return m_lagWindows.GetInputLag(STATS_MEAN); });
    statistic("%INPUTLAGMIN%", [&] { return m_lagWindows.GetInputLag(STATS_WINDOW_MIN); });
    statistic("%INPUTLAGMAX%", [&] { return m_lagWindows.GetInputLag(STATS_WINDOW_MAX); });
    statistic("%BURSTINESS%", [&] { return m_lagWindows.GetBurstiness(STATS_MEAN); });
    KXDiagReplaceToken(out, "%MYVERSION%", [&] { return DiagGetMyVersion(); });
    KXDiagReplaceToken(out, "%SERVERVERSION%", [&] { return DiagGetPeerVersion(); });
    // Nothing in the client's receive paths feeds the queueing and delivery windows or the
    // four frame intervals: they read 0 while a coder exists.
    fromRecord("%ROLLAVGVIDPKTQUEUEDELTA%", videoRecord, spacing(&CCoderInfo_Base::queueingSpacing, STATS_MEAN));
    fromRecord("%ROLLSTDDEVVIDPKTQUEUEDELTA%", videoRecord,
               spacing(&CCoderInfo_Base::queueingSpacing, STATS_STDDEV));
    fromRecord("%ROLLAVGVIDPKTDELIVERYDELTA%", videoRecord, spacing(&CCoderInfo_Base::deliverySpacing, STATS_MEAN));
    fromRecord("%ROLLSTDDEVVIDPKTDELIVERYDELTA%", videoRecord,
               spacing(&CCoderInfo_Base::deliverySpacing, STATS_STDDEV));
    // Turns an interval in ms into a rate with three decimals and no unit: 20 ms reads "50.000",
    // and an interval of 0 reads "0.000".
    const auto frameRate = [](float CCoderInfo_Base::*interval) {
        return [interval](const CCoderInfo& r) { return KXDiagFormat("%.3f", PerSecond(r.*interval)); };
    };
    fromRecord("%FRAMEGENFPS%", videoRecord, frameRate(&CCoderInfo_Base::frameGenerationIntervalMs));
    fromRecord("%FRAMEARRFPS%", videoRecord, frameRate(&CCoderInfo_Base::frameArrivalIntervalMs));
    fromRecord("%FRAMEQUEFPS%", videoRecord, frameRate(&CCoderInfo_Base::frameQueuedIntervalMs));
    fromRecord("%FRAMEDELFPS%", videoRecord, frameRate(&CCoderInfo_Base::frameDeliveredIntervalMs));
    KXDiagReplaceToken(out, "%LASTINPUTTIME%", [&] { return DiagGetMsSinceLastInput(); });
    return out;
}

// The target is tested and used under one hold of the lock. Without a target the text is a phrase
// even when a number was asked for, so a reader of the numeric form must allow for that.
std::string CKXEngineClient::DiagGetConnectionHealthRating(bool numeric)
{
    CritSectScope hold(m_reportingTargetLock);
    if (!m_reportingTarget)
        return "Reporting disabled";
    const int health = m_reportingTarget->GetConnectionHealth();
    return numeric ? KXDiagFormat("%d", health) : std::string(connectionHealthString(health));
}

std::string CKXEngineClient::DiagGetConnectionHealthStat(const STATS_VALUE& which)
{
    CritSectScope hold(m_reportingTargetLock);
    if (!m_reportingTarget)
        return "Reporting disabled";
    return KXDiagStatisticText(m_reportingTarget->GetConnectionHealthStat(which));
}

// Gives the same text as the matching %VIDEOLAG...% token, but reads the window directly in the
// calling thread.
std::string CKXEngineClient::DiagGetVideoLagStat(const STATS_VALUE& which) const
{
    return KXDiagStatisticText(m_lagWindows.GetVideoLag(which));
}

std::string CKXEngineClient::DiagGetInputLagStat(const STATS_VALUE& which) const
{
    return KXDiagStatisticText(m_lagWindows.GetInputLag(which));
}

std::string CKXEngineClient::DiagGetBurstinessStat(const STATS_VALUE& which) const
{
    return KXDiagStatisticText(m_lagWindows.GetBurstiness(which));
}

// Counts since the last ResetReportStatistics; DiagGetPacketsLostTotal is the figure that reset
// leaves alone.
std::string CKXEngineClient::DiagGetPacketsLost() const
{
    return KXDiagCountText(m_packetsLostRecent.load());
}

std::string CKXEngineClient::DiagGetPacketsReceived() const
{
    return KXDiagCountText(m_packetsReceivedRecent.load());
}

std::string CKXEngineClient::DiagGetPacketsLostTotal() const
{
    return KXDiagCountText(m_packetsLostTotal.load());
}

std::string CKXEngineClient::DiagGetPacketsReceivedTotal() const
{
    return KXDiagCountText(m_packetsReceivedTotal.load());
}

// Worked out from the totals, not the per-report counts, so a report's reset does not restart it
// and a short burst of loss moves it less as the totals grow.
std::string CKXEngineClient::DiagGetPacketsLostPercent() const
{
    return KXDiagFormat("%.3f", KXPacketLossPercent(m_packetsLostTotal.load(), m_packetsReceivedTotal.load()));
}

std::string CKXEngineClient::DiagGetConnectionTypeDescription() const
{
    return GetConnectionTypeString(static_cast<CONNECTION_PROTOCOL>(GetConnectionType()));
}

// Every protocol other than RTP reads "0", an unknown one included; the description text is what
// tells TCP from unknown.
std::string CKXEngineClient::DiagGetConnectionType() const
{
    return GetConnectionType() == CONNECTION_PROTOCOL_RTP ? "1" : "0";
}

std::string CKXEngineClient::DiagGetMsSinceLastInput()
{
    return KXDiagFormat("%u", GetInputClockTime() - GetLastInputTime());
}

std::string CKXEngineClient::GetConnectionTypeString(CONNECTION_PROTOCOL protocol)
{
    switch (protocol) {
    case CONNECTION_PROTOCOL_TCP:
        return "TCP";
    case CONNECTION_PROTOCOL_RTP:
        return "RTP";
    }
    // Reached only by a value outside the two cases, which the cast in
    // DiagGetConnectionTypeDescription can let through.
    KXLogLine(LOG_LEVEL_ERROR, "Unknown connection protocol: %d", static_cast<int>(protocol));
    return "Unknown";
}

// Adds the input bytes of the first video coder and the first audio coder. A missing coder counts
// as 0, so a stream with video alone gives just the video total.
std::string CKXEngineClient::DiagGetAvTotalBytesIn(bool withUnits)
{
    // Kept as the result if the engine thread call does not run; unlike a filled total, it has no
    // unit even when withUnits is set.
    std::string text = "0";
    CallOnEngineThread(
        [&] {
            // The lookup is made inside the call because the engine thread may delete a coder at
            // any other time.
            const CCoder* video = CoderOf(FindFirstCoder(CODER_CLASS_VIDEO));
            const CCoder* audio = CoderOf(FindFirstCoder(CODER_CLASS_AUDIO));
            const double total = (video ? static_cast<double>(video->GetTotalInputBytes()) : 0.0) +
                                 (audio ? static_cast<double>(audio->GetTotalInputBytes()) : 0.0);
            text = KXDiagBytesText(total, 2, "", withUnits);
        },
        kDiagnosticsWaitMs);
    return text;
}
