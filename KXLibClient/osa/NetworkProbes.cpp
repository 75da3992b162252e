/*
 * Answers three questions with blocking calls: does one URL respond, does a name resolve, does at
 * least one address of a configured list respond. The URL checks go through a CurlSession built
 * with the network API's CA path, the name check through the socket layer's resolver. The address
 * lists live in one process-wide settings object behind a lock. Readers take a whole copy, so a
 * probe does not hold the lock while it waits on the network.
 */
#include "osa/NetworkProbes.h"

#include "log/KXLog.h"
#include "osa/CritSect.h"
#include "osa/CurlSession.h"
#include "osa/NetworkAPI.h"
#include "osa/OSASocket.h"
#include "osa/OSAString.h"

namespace {

CritSect& settingsLock()
{
    // Local to the function so that it is built on first use, even by code that runs during static
    // initialisation.
    static CritSect lock("NetworkProbeSettings");
    return lock;
}

tNetworkProbeSettings& settingsSlot()
{
    static tNetworkProbeSettings settings = DefaultNetworkProbeSettings(); // guarded by settingsLock()
    return settings;
}

} // namespace

tNetworkProbeSettings DefaultNetworkProbeSettings()
{
    tNetworkProbeSettings settings;
    settings.internetURLs = {
        "http://network-test.debian.org/nm",
        "https://www.w3.org/",
        "https://duckduckgo.com/",
        "https://www.velmora.example/",
    };
    settings.domains = {
        L"velmora.example", L"velmora.invalid", L"herokuapp.com", L"localhost", L"duckduckgo.com",
    };
    return settings;
}

tNetworkProbeSettings GetNetworkProbeSettings()
{
    CritSectScope scope(settingsLock());
    return settingsSlot();
}

void SetNetworkProbeSettings(const tNetworkProbeSettings& settings)
{
    CritSectScope scope(settingsLock());
    settingsSlot() = settings;
}

bool TestConnection(const std::wstring& url)
{
    const std::string narrow = toString(url);
    KXLogLine(LOG_LEVEL_IMPORTANT, "Testing connection to: '%s'", narrow.c_str());
    CurlSession session(getNetworkAPICAPath());
    return session.CanGetURL(narrow, kProbeWaitMs);
}

bool TestDNS(const std::wstring& hostName)
{
    const std::string name = toString(hostName);
    KXLogLine(LOG_LEVEL_IMPORTANT, "Testing DNS resolution for: '%s'", name.c_str());
    // A name that does not narrow (or is empty) must not reach the resolver as "",
    // which would answer with the local wildcard address.
    int result = EAI_NONAME;
    if (!name.empty()) {
        // Starts null so that the free below is skipped when a failed lookup stores no list.
        addrinfo* found = nullptr;
        result = osa_getaddrinfo(name.c_str(), nullptr, &found);
        if (found)
            freeaddrinfo(found);
    }
    if (result != 0) {
        KXLogLine(LOG_LEVEL_ERROR, "DNS resolution for: '%s' failed with %d", name.c_str(), result);
        return false;
    }
    return true;
}

bool TestInternetExists()
{
    KXLogLine(LOG_LEVEL_IMPORTANT, "Testing Internet exists.");
    const tNetworkProbeSettings settings = GetNetworkProbeSettings();
    // One session serves the URLs in turn. If each of the four default addresses uses up its wait,
    // the call blocks for about 4 x 5000 ms = 20 s.
    CurlSession session(getNetworkAPICAPath());
    for (const std::string& url : settings.internetURLs) {
        KXLogLine(LOG_LEVEL_IMPORTANT, "Testing connection to: '%s'", url.c_str());
        if (session.CanGetURL(url, kProbeWaitMs)) {
            KXLogLine(LOG_LEVEL_IMPORTANT, "Successful connection to: '%s'", url.c_str());
            return true;
        }
    }
    KXLogLine(LOG_LEVEL_ERROR, "None of the well-known addresses could be reached. Suspect there's no internet.");
    return false;
}

std::wstring ExtractDomainFromURL(const std::wstring& url)
{
    const tNetworkProbeSettings settings = GetNetworkProbeSettings();
    // List order decides, not the position in the URL: with the defaults, a URL holding both
    // localhost and velmora.example gives velmora.example. Empty entries are skipped because an
    // empty text would match every URL.
    for (const std::wstring& domain : settings.domains)
        if (!domain.empty() && WstringContains(url, domain))
            return domain;
    return url;
}
