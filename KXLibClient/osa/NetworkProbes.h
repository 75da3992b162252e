// Connectivity probes for the report made when the front end cannot be loaded: can
// names be resolved, is the internet there, does the service answer. Each blocks the
// calling thread for its duration.
#pragma once

#include <string>
#include <vector>

// The addresses the probes use. They are settings: the application may replace them
// (tests point them at loopback); the defaults name public, neutral addresses.
struct tNetworkProbeSettings {
    // Tried in order by TestInternetExists: a plain-HTTP captive-portal check file of an
    // operating-system vendor, a standards body's home page, a search engine's home page
    // and the service's own home page.
    std::vector<std::string> internetURLs;
    // Looked for in order by ExtractDomainFromURL: the service's domain, the same name
    // under ".invalid", a cloud platform's web-application domain, the local host's
    // name and a search engine's domain.
    std::vector<std::wstring> domains;
};

tNetworkProbeSettings DefaultNetworkProbeSettings();
tNetworkProbeSettings GetNetworkProbeSettings();
void SetNetworkProbeSettings(const tNetworkProbeSettings& settings);

constexpr unsigned kProbeWaitMs = 5000;

bool TestConnection(const std::wstring& url);
bool TestDNS(const std::wstring& hostName);
bool TestInternetExists();
// The first listed domain that occurs anywhere in the URL; the URL itself when none does.
std::wstring ExtractDomainFromURL(const std::wstring& url);
