/*
 * Formats diagnostic figures as text and supplies a JSON template in which each key is paired with
 * a %TOKEN% placeholder. The formatters are independent and keep no state; the template is built
 * from the member table on first use and then shared.
 */
#include "engine/KXClientDiagnostics.h"

#include "engine/KXDiagTemplate.h"

#include <cmath>

namespace {

// The order here is the order of the members in the template.
constexpr tKXDiagJSONMember kJSONMembers[] = {
    {"BandwidthIn", "%BANDWIDTHIN%"},
    {"VidFPSAvg", "%AVGDISPLAYFPS%"},
    {"VidFPSMin", "%MINDISPLAYFPS%"},
    {"VidFPSMax", "%MAXDISPLAYFPS%"},
    {"VidEfficiency", "%VIDEFFICIENCY%"},
    {"VidDecodeFPSAvg", "%AVGVIDFPS%"},
    {"VidDecodeFPSMin", "%MINVIDFPS%"},
    {"VidDecodeFPSMax", "%MAXVIDFPS%"},
    {"VidDecodeEfficiency", "%VIDDECODEEFFICIENCY%"},
    {"AudFPSAvg", "%AVGAUDFPS%"},
    {"AudFPSMin", "%MINAUDFPS%"},
    {"AudFPSMax", "%MAXAUDFPS%"},
    {"PingLast", "%LASTPING%"},
    {"PingAverage", "%AVGPING%"},
    {"PingMin", "%MINPING%"},
    {"PingMax", "%MAXPING%"},
    {"PacketsReceived", "%PACKETSRECEIVEDPERDUMP%"},
    {"PacketsLost", "%PACKETSLOSTPERDUMP%"},
    {"Burstiness", "%BURSTINESS%"},
    {"ConnectionLast", "%CONNECTIONHEALTH%"},
    {"ConnectionAvg", "%CONNECTIONHEALTHAVG%"},
    {"ConnectionMin", "%CONNECTIONHEALTHMIN%"},
    {"ConnectionMax", "%CONNECTIONHEALTHMAX%"},
    {"ConnectionType", "%CONNECTIONINT%"},
    {"LastInputTime", "%LASTINPUTTIME%"},
    {"VideoLagAvg", "%VIDEOLAGAVG%"},
    {"VideoLagMin", "%VIDEOLAGMIN%"},
    {"VideoLagMax", "%VIDEOLAGMAX%"},
    {"InputLagAvg", "%INPUTLAGAVG%"},
    {"InputLagMin", "%INPUTLAGMIN%"},
    {"InputLagMax", "%INPUTLAGMAX%"},
    {"AudBytesIn", "%TOTBYTESINAUD%"},
    {"VidBytesIn", "%TOTBYTESINVID%"},
};

std::string BuildJSONTemplate()
{
    std::string text = "{";
    bool first = true;
    for (const tKXDiagJSONMember& member : kJSONMembers) {
        if (!first)
            text += ",";
        first = false;
        // Yields members such as "PingLast": "%LASTPING%". The token sits inside quotes, so each
        // value is a JSON string, even a number. Nothing is escaped, so keys and tokens must hold
        // no quotes or backslashes.
        text += "\"";
        text += member.key;
        text += "\": \"";
        text += member.token;
        text += "\"";
    }
    text += "}";
    return text;
}

// The whole part of a count held as a double; what cannot be one (negative, not a number)
// reads 0 rather than wrapping.
unsigned long long WholeBytes(double bytes)
{
    // Written as a negation so that NaN, which fails every comparison, is caught as well.
    if (!(bytes >= 0.0))
        return 0;
    // The literal rounds to 2^64 as a double. Values from there up do not fit the integer, and
    // converting them would be undefined, so they read as the largest count.
    if (bytes >= 18446744073709551615.0)
        return ~0ULL;
    return static_cast<unsigned long long>(bytes);
}

} // namespace

std::string KXDiagBytesText(double bytes, int level, const char* suffix, bool withUnits)
{
    if (!suffix)
        suffix = "";
    // Without units the level and the suffix have no effect.
    if (!withUnits)
        return KXDiagFormat("%llu", WholeBytes(bytes));
    struct tUnit {
        double size;
        const char* name;
    };
    static constexpr tUnit kLevel2[] = {{1048576.0, "MB"}, {1024.0, "KB"}};
    static constexpr tUnit kLevel1[] = {{1024.0, "KB"}};
    // Level 2 and above may use MB, lower levels stop at KB: 5242880 bytes read 5.00 MB or 5120.00
    // KB. The larger unit must come first, as the first match wins.
    const std::span<const tUnit> units = level >= 2 ? std::span<const tUnit>(kLevel2) : std::span<const tUnit>(kLevel1);
    for (const tUnit& unit : units) {
        // Strictly greater, so exactly 1024 bytes print as "1024 B" and 1536 as 1.50 KB. Negative
        // values and NaN match no unit and end as "0 B".
        if (bytes > unit.size)
            return KXDiagFormat("%6.2f %s%s", bytes / unit.size, unit.name, suffix);
    }
    return KXDiagFormat("%llu B%s", WholeBytes(bytes), suffix);
}

std::string KXDiagRateText(double framesPerSecond, bool withUnits)
{
    if (!withUnits)
        return KXDiagFormat("%3.1f", framesPerSecond);
    // The second figure is the time per frame: 50 frames per second give 20.0 ms.
    return KXDiagFormat("%3.1f (%.1f ms)", framesPerSecond, 1000.0 / framesPerSecond);
}

std::string KXDiagRatioText(double ratio)
{
    return KXDiagFormat("%4.2f", ratio);
}

std::string KXDiagStatisticText(double value)
{
    if (value == 0.0)
        return "0"; // also for -0.0, which "%.0f" would print with its sign
    // Whole values drop their decimals: 30 prints "30" and 29.5 prints "29.50". The finite test is
    // needed because infinity equals its own floor.
    if (std::isfinite(value) && std::floor(value) == value)
        return KXDiagFormat("%.0f", value);
    return KXDiagFormat("%.2f", value);
}

std::string KXDiagTimeText(double ms, bool withUnits)
{
    return withUnits ? KXDiagFormat("%3.3f ms", ms) : KXDiagFormat("%.3f", ms);
}

std::string KXDiagCountText(unsigned count)
{
    return KXDiagFormat("%u", count);
}

std::span<const tKXDiagJSONMember> KXClientDiagnosticsJSONMembers()
{
    return kJSONMembers;
}

const std::string& KXClientDiagnosticsJSONTemplate()
{
    // Initialised once, even when several threads make the first call, so the returned reference
    // stays valid for later callers.
    static const std::string text = BuildJSONTemplate();
    return text;
}
