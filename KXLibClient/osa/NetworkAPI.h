// The process-wide network API: libcurl set-up, the certificate-authority file that
// every HTTP session takes, and the registry that numbers each request and tracks it
// until its reply has been seen. Log posts, metrics posts and connectivity probes all
// go through it (CurlSession).
#pragma once

#include <cstdint>
#include <string>

enum METRICS_FORMAT {
    METRICS_FORMAT_EVENTHUB = 0,
    METRICS_FORMAT_NONE = 1,
    METRICS_FORMAT_UNKNOWN = 2,
};

// Sets libcurl up for all features and builds the record; a second call replaces it.
// An empty path leaves certificate checks to the system's trust store.
void initNativeNetworkAPI(const std::string& caFilePath);
// Releases the record. It does not undo libcurl's global set-up (the application does).
void resetNativeNetworkAPI();
bool NetworkAPIExists();
// The CA file path given at set-up; empty without a record.
std::string getNetworkAPICAPath();

std::string getNetworkAPIGameServerIp();
std::string getNetworkAPIGameServerPort();
std::string getNetworkAPISessionId();

// "eventhub" and "none" exactly (case-sensitive); anything else is unknown.
METRICS_FORMAT metricsFormat(const char* name);

// "host:port" as a session URL, split at the first colon.
std::wstring serverSessionToVelmoraURL(const std::string& hostAndPort);

// How many requests are pending now (registered and not yet answered or given up).
size_t NetworkAPIPendingRequestCount();
