/*
 * Runs the connection, DNS and internet probes against loopback servers and a port nobody listens
 * on, and checks how a domain is taken from a URL. The probe addresses are settings shared by the
 * whole process, so the fixture saves them before a test and puts them back afterwards. The
 * internet tests swap in their own address lists and so contact no outside host.
 */
#include "osa/NetworkProbes.h"

#include "NetTestFixture.h"
#include "osa/OSAString.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>

namespace {

using kxtest::HttpReply;

class ProbesTest : public NetTest {
protected:
    void SetUp() override
    {
        // The base set-up comes first, as the probes need the network API it initialises.
        NetTest::SetUp();
        saved = GetNetworkProbeSettings();
    }
    void TearDown() override
    {
        // The settings outlive the test object; without this the next test would probe this one's
        // closed ports.
        SetNetworkProbeSettings(saved);
        NetTest::TearDown();
    }
    // Returns an address where the connection is refused, by opening a listener to learn a port
    // number and closing it again.
    std::string closedUrl()
    {
        uint16_t port = 0;
        const int listener = kxtest::ListenTcp(kxtest::kClientAddress, &port);
        ::close(listener);
        return "http://127.0.0.1:" + std::to_string(port) + "/";
    }
    tNetworkProbeSettings saved;
};

TEST_F(ProbesTest, ConnectionAnswersOrNot)
{
    server.Queue(HttpReply::Status(200, "<html/>"));
    EXPECT_TRUE(TestConnection(toWstring(server.Url("/home"))));
    EXPECT_TRUE(log.Contains("Testing connection to: '" + server.Url("/home") + "'"));
    // A server that answers with an error still counts as no connection.
    server.Queue(HttpReply::Status(503));
    EXPECT_FALSE(TestConnection(toWstring(server.Url("/home"))));
    EXPECT_FALSE(TestConnection(toWstring(closedUrl())));
}

TEST_F(ProbesTest, DnsOfKnownAndUnknownNames)
{
    EXPECT_TRUE(TestDNS(L"localhost"));
    EXPECT_TRUE(log.Contains("Testing DNS resolution for: 'localhost'"));
    EXPECT_FALSE(TestDNS(L"no-such-host.invalid"));
    const auto failed = log.Matching("DNS resolution for: 'no-such-host.invalid' failed with ");
    ASSERT_EQ(failed.size(), 1u);
    // The resolver's code is the last word of the log line. Its value differs between systems, so
    // the test asks for a non-zero number; strtol() gives 0 for text, which fails too.
    const std::string code = failed[0].substr(failed[0].rfind(' ') + 1);
    EXPECT_NE(std::strtol(code.c_str(), nullptr, 10), 0) << failed[0]; // the resolver's own code
    EXPECT_FALSE(TestDNS(L""));
    EXPECT_FALSE(TestDNS(std::wstring(L"h\x2603st"))); // does not narrow
}

TEST_F(ProbesTest, InternetStopsAtTheFirstAnswer)
{
    kxtest::HttpTestServer spare;
    server.SetDefault(HttpReply::Status(404));
    spare.SetDefault(HttpReply::Status(200, "ok"));
    const std::string answering = spare.Url("/third");
    // The addresses are tried in order: the first refuses, the second answers 404 and the third
    // answers 200. Third and fourth share the spare server, so its count of one request shows that
    // the probe stopped before the fourth.
    SetNetworkProbeSettings({{closedUrl(), server.Url("/second"), answering, spare.Url("/fourth")}, saved.domains});
    EXPECT_TRUE(TestInternetExists());
    EXPECT_EQ(server.RequestCount(), 1u);
    ASSERT_EQ(spare.RequestCount(), 1u);
    EXPECT_EQ(spare.Requests()[0].target, "/third");
    EXPECT_TRUE(log.Contains("Testing Internet exists."));
    EXPECT_TRUE(log.Contains("Successful connection to: '" + answering + "'"));
}

TEST_F(ProbesTest, NoInternetWhenNothingAnswers)
{
    server.SetDefault(HttpReply::Status(500));
    // A refused connection and a 500 are the two ways of not answering, and both must be passed
    // over.
    SetNetworkProbeSettings({{closedUrl(), server.Url("/")}, saved.domains});
    EXPECT_FALSE(TestInternetExists());
    EXPECT_TRUE(log.Contains("None of the well-known addresses could be reached. Suspect there's no internet."));
}

TEST(Probes, DomainOfUrl)
{
    const tNetworkProbeSettings defaults = DefaultNetworkProbeSettings();
    // These counts guard the indexing of domains[0] and domains[1] below.
    ASSERT_EQ(defaults.internetURLs.size(), 4u);
    ASSERT_EQ(defaults.domains.size(), 5u);
    // Known domains are taken from the defaults, so the cases follow if those change. A URL that
    // matches none comes back whole.
    const std::pair<std::wstring, std::wstring> cases[] = {
        {L"https://www." + defaults.domains[0] + L"/play", defaults.domains[0]},
        {L"https://front." + defaults.domains[1] + L"/", defaults.domains[1]},
        {L"http://localhost:8080/x", L"localhost"},
        {L"https://elsewhere.example.org/", L"https://elsewhere.example.org/"},
        {L"", L""},
    };
    for (const auto& [url, domain] : cases)
        EXPECT_EQ(ExtractDomainFromURL(url), domain) << toString(url);
}

} // namespace
