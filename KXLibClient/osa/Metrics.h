// Session metrics posts: the engine's diagnostics JSON flattened into the metrics
// endpoint's record and posted through the network API.
#pragma once

#include "osa/NetworkAPI.h"

#include <string>

// The flat record (every value a JSON string) for one diagnostics object; false, with
// the parser's complaint logged, unless the diagnostics text is a JSON object.
// `timestamp` is the UTC time as "%Y-%m-%d %H:%M:%S".
bool BuildMetricsJson(const std::string& metricsJson, const std::string& region, const std::string& gameServer,
                      const std::string& sessionId, const std::string& gameId, const std::string& userId,
                      const std::string& deviceId, const std::string& clientRunId, const std::string& platform,
                      const std::string& clientVersion, bool paused, bool unreliable, const std::string& timestamp,
                      std::string& out);

bool SendMetricsJsonWithParams(const std::string& url, const std::string& signature, const std::string& metricsJson,
                               const std::string& region, const std::string& gameServer, const std::string& sessionId,
                               const std::string& gameId, const std::string& userId, const std::string& deviceId,
                               const std::string& clientRunId, const std::string& platform,
                               const std::string& clientVersion, bool paused, bool unreliable, METRICS_FORMAT format);

// The record wrapped for the metrics table; empty (with the complaint logged) unless the
// text is a JSON object.
std::string JsonToEventHub(const std::string& metricText);
bool SendMetricsEventHub(const std::string& url, const std::string& signature, const std::string& body);
