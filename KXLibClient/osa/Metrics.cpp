/*
 * Turns one diagnostics object into a flat JSON record and posts it. SendMetricsJsonWithParams
 * takes the UTC time, has BuildMetricsJson write the fixed members followed by the usable
 * diagnostics, wraps the record with JsonToEventHub and passes it to SendMetricsEventHub. The
 * record is assembled as text, so its member order is the order of the addMember calls. A step
 * that fails returns false or an empty string, and the sequence ends there.
 */
#include "osa/Metrics.h"

#include "log/KXLog.h"
#include "osa/CurlSession.h"
#include "osa/OSAString.h"
#include "osa/UTF8Text.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <locale>
#include <sstream>

namespace {

// Parses a JSON object, logging the complaint the way every metrics step does.
bool parseObject(const std::string& text, nlohmann::json& out)
{
    // The parser throws on malformed text; catching it here means callers only have to check a
    // bool. Valid JSON of another kind, such as an array, is refused further down because the
    // callers need named members.
    try {
        out = nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& error) {
        KXLogLine(LOG_LEVEL_ERROR, "Message contained JSON error: '%s', Message: '%s'", error.what(), text.c_str());
        return false;
    }
    if (!out.is_object()) {
        KXLogLine(LOG_LEVEL_ERROR, "Message contained JSON error: '%s', Message: '%s'", "not a JSON object",
                  text.c_str());
        return false;
    }
    return true;
}

// Values from sessions and the page may hold any bytes; the record must stay valid JSON.
std::string jsonText(const std::string& value)
{
    return encodeJSON(vl::ReplaceInvalidUTF8(value));
}

void addMember(std::string& out, const std::string& key, const std::string& value)
{
    // The caller starts out with a lone opening brace, so a size of 1 means that no member has
    // been written yet and no comma is due.
    if (out.size() > 1)
        out += ',';
    out += '"' + jsonText(key) + "\":\"" + jsonText(value) + '"';
}

// A diagnostics value as a number: the leading number of the text, as stream
// extraction reads it; false when the text does not start with one.
bool metricNumber(const std::string& text, std::string& out)
{
    // For example, "60" and "60.0" both give "60", "12.5 ms" is read as 12.5 and "abc" returns
    // false. The classic locale makes the point the decimal sign whatever the global C++ locale
    // is.
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    double value = 0;
    if (!(in >> value) || !std::isfinite(value))
        return false;
    // Whole numbers print as integers while they fit one; anything larger keeps the
    // fixed form rather than overflowing a conversion.
    if (value == std::trunc(value) && value >= -9.2e18 && value <= 9.2e18) {
        // Both bounds lie just inside the range of long long, about 9.22e18, so the cast is
        // defined.
        out = std::to_string(static_cast<long long>(value));
        return true;
    }
    // The largest finite double has 309 digits before the point; with a sign, the point and six
    // decimals that is 317 characters, so the buffer has room to spare.
    char buffer[512];
    const int length = std::snprintf(buffer, sizeof buffer, "%.6f", value);
    if (length < 0 || static_cast<size_t>(length) >= sizeof buffer)
        return false;
    out.assign(buffer, static_cast<size_t>(length));
    return true;
}

} // namespace

bool BuildMetricsJson(const std::string& metricsJson, const std::string& region, const std::string& gameServer,
                      const std::string& sessionId, const std::string& gameId, const std::string& userId,
                      const std::string& deviceId, const std::string& clientRunId, const std::string& platform,
                      const std::string& clientVersion, bool paused, bool unreliable, const std::string& timestamp,
                      std::string& out)
{
    // Cleared before parsing, so a caller that gets false holds an empty record and not an older
    // one.
    out.clear();
    nlohmann::json metrics;
    if (!parseObject(metricsJson, metrics))
        return false;
    out = "{";
    addMember(out, "clientrunid", clientRunId);
    addMember(out, "clientversion", clientVersion);
    addMember(out, "deviceid", deviceId);
    addMember(out, "gameid", gameId);
    addMember(out, "region", region);
    addMember(out, "gameserverip", gameServer);
    addMember(out, "sessionid", sessionId);
    addMember(out, "timestamp", timestamp);
    addMember(out, "userid", userId);
    addMember(out, "CpuLoad", "0");
    addMember(out, "MemoryLoad", "0");
    addMember(out, "Paused", paused ? "1" : "0");
    addMember(out, "Unreliable", unreliable ? "1" : "0");
    addMember(out, "Platform", platform);
    addMember(out, "BuildVariant", "LIVE");
    // nlohmann keeps object members sorted by key, which is the order wanted here.
    for (const auto& [key, value] : metrics.items()) {
        // Only string values are taken: "60" in quotes is kept, while a bare 60, a nested object
        // or a null is skipped.
        if (!value.is_string() || key == "BandwidthIn" || key == "BandwidthCost")
            continue;
        const std::string& text = value.get_ref<const std::string&>();
        std::string number;
        // Text that does not start with a number is dropped, except for ConnectionRating, which is
        // then sent as it stands.
        if (metricNumber(text, number))
            addMember(out, key, number);
        else if (key == "ConnectionRating")
            addMember(out, key, text);
    }
    out += '}';
    return true;
}

std::string JsonToEventHub(const std::string& metricText)
{
    nlohmann::json metric;
    // The parsed object is used only as a check. The original text is spliced in unchanged, so it
    // must be a complete object or the wrapper around it would not be valid JSON.
    if (!parseObject(metricText, metric))
        return std::string();
    return "{\"database\":\"client_stats\",\"table\":\"client\",\"metric\":" + metricText + "}";
}

bool SendMetricsEventHub(const std::string& url, const std::string& signature, const std::string& body)
{
    // The CA path comes from the network record and is empty when there is none.
    CurlSession session(getNetworkAPICAPath());
    return session.PostEventHub(url, signature, "Content-Type: application/json", body, 100);
}

bool SendMetricsJsonWithParams(const std::string& url, const std::string& signature, const std::string& metricsJson,
                               const std::string& region, const std::string& gameServer, const std::string& sessionId,
                               const std::string& gameId, const std::string& userId, const std::string& deviceId,
                               const std::string& clientRunId, const std::string& platform,
                               const std::string& clientVersion, bool paused, bool unreliable, METRICS_FORMAT format)
{
    tm now{};
    vl::UTCTime(&now);
    char timestamp[32];
    // The format gives 19 characters for a four-digit year, which fits the buffer with its
    // terminator.
    std::strftime(timestamp, sizeof timestamp, "%Y-%m-%d %H:%M:%S", &now);

    std::string record;
    if (!BuildMetricsJson(metricsJson, region, gameServer, sessionId, gameId, userId, deviceId, clientRunId, platform,
                          clientVersion, paused, unreliable, timestamp, record))
        return false;
    // Tested after the record is built, so bad diagnostics fail even when nothing is to be posted;
    // with this format a good record counts as success.
    if (format == METRICS_FORMAT_NONE)
        return true;
    if (format != METRICS_FORMAT_EVENTHUB) {
        KXLogLine(LOG_LEVEL_ERROR, "Unknown diagnostics format!");
        return false;
    }
    const std::string body = JsonToEventHub(record);
    if (body.empty())
        return false;
    return SendMetricsEventHub(url, signature, body);
}
