/*
 * Sends posts and gets through CurlSession to loopback servers and judges the outcome from three
 * sides: the returned bool, what the server recorded and what was logged. The NetTest fixture sets
 * up the network API before a test body runs and resets it afterwards, so a test prepares the
 * server's replies first, then builds a session and makes the call. Plain HTTP serves the first
 * group, a second fixture adds a TLS server for the certificate checks, and the last two tests
 * check text helpers without a server.
 */
#include "osa/CurlSession.h"

#include "NetTestFixture.h"
#include "osa/NetworkAPI.h"

#include <gtest/gtest.h>

#include <string>

#include <unistd.h>

using kxtest::HttpReply;

namespace {

class CurlSessionTest : public NetTest {};

// Passing false for contentLength lets a case supply its own spelling of the header through the
// headers list, or send a reply that has no length at all.
HttpReply replyWith(int status, std::string body, bool contentLength = true,
                    std::vector<std::pair<std::string, std::string>> headers = {})
{
    HttpReply reply = HttpReply::Status(status, std::move(body));
    reply.contentLength = contentLength;
    reply.headers = std::move(headers);
    return reply;
}

// The two flags are independent: a post can return true and still log that delivery was merely
// assumed, as the 200 with neither length nor body does.
struct PostCase {
    const char* name;
    HttpReply reply;
    bool result;
    bool assumedDelivered; // the "might have worked" line: the reply never showed up as an answer
};

TEST_F(CurlSessionTest, PostOutcomeFollowsTheReply)
{
    // The 301 case points at port 1 on the loopback address. A followed redirect would end in a
    // connection error there, so the expected bad-return-code line shows that the 301 itself was
    // taken as the final answer.
    const PostCase cases[] = {
        {"201 without a body", replyWith(201, ""), true, false},
        {"204", replyWith(204, "", false), true, false},
        {"200 with a body", replyWith(200, "{\"ok\":true}"), true, false},
        {"200 with a lower-case zero length", replyWith(200, "", false, {{"content-length", "0"}}), true, false},
        {"200 with neither length nor body", [] {
             // With no length announced, closing the connection is what tells the client that the
             // reply has ended.
             HttpReply r = replyWith(200, "", false);
             r.close = true;
             return r;
         }(), true, true},
        {"500", replyWith(500, "broken"), false, false},
        {"404", replyWith(404, ""), false, false},
        {"301", replyWith(301, "", true, {{"Location", "http://127.0.0.1:1/"}}), false, false},
    };
    for (const PostCase& c : cases) {
        // One capture serves the whole loop. Without this, the "Might have worked" line of the
        // fifth case would still be found while the 500 case expects it to be absent.
        log.Clear();
        server.Queue(c.reply);
        CurlSession session(kxtest::Certificates().caFile);
        EXPECT_EQ(session.PostEventHub(server.Url("/hub/messages"), "sig", "Content-Type: text/plain", "x", 100),
                  c.result)
            << c.name;
        EXPECT_EQ(log.Contains("Might have worked, might not"), c.assumedDelivered) << c.name;
        EXPECT_EQ(log.Contains("failed postEventHub"), !c.result) << c.name;
        if (!c.result) {
            EXPECT_TRUE(log.Contains("Bad HTTP return code: request")) << c.name;
        }
        EXPECT_EQ(NetworkAPIPendingRequestCount(), 0u) << c.name << ": the registry must not keep the request";
    }
}

TEST_F(CurlSessionTest, PostSendsHeadersInOrderAndTheExactBody)
{
    server.Queue(HttpReply::Status(201));
    // The explicit length of 29 keeps the bytes after the embedded NUL: 21 of JSON, then 0x00,
    // 0x01 and 0xff, then the 5 of " tail". Built from the bare literal, the string would stop
    // after 21 bytes and the test would no longer cover binary bodies.
    const std::string body("[{\"body\":\"a\\u0022b\"}]\0\x01\xff tail", 29);
    CurlSession session(kxtest::Certificates().caFile);
    ASSERT_TRUE(session.PostEventHub(server.Url("/hub/messages?timeout=60"), "SharedAccessSignature sr=x&sig=y",
                                     "Content-Type: application/vnd.microsoft.servicebus.json", body, 100));
    ASSERT_EQ(server.RequestCount(), 1u);
    const kxtest::HttpRequest request = server.Requests()[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/hub/messages?timeout=60");
    EXPECT_EQ(request.body, body);
    EXPECT_EQ(request.Header("Content-Type"), "application/vnd.microsoft.servicebus.json");
    EXPECT_EQ(request.Header("Authorization"), "SharedAccessSignature sr=x&sig=y");
    // The expected value has no port. libcurl's own Host header would carry a non-default port, so
    // this shows that the session replaced it.
    EXPECT_EQ(request.Header("Host"), "127.0.0.1");
    EXPECT_EQ(request.Header("Content-Length"), std::to_string(body.size()));
    // libcurl sends a replaced Host header where its own would go; the added ones keep
    // the list's order.
    size_t contentType = 0, authorization = 0;
    // A missing Authorization leaves its index at 0, which makes the comparison below fail; a
    // missing Content-Type is caught by the value check above.
    for (size_t i = 0; i < request.headers.size(); ++i) {
        if (request.headers[i].first == "Content-Type")
            contentType = i;
        else if (request.headers[i].first == "Authorization")
            authorization = i;
    }
    EXPECT_LT(contentType, authorization);
}

TEST_F(CurlSessionTest, LargePostGetsItsBodyAfterContinue)
{
    // libcurl asks "Expect: 100-continue" for large bodies: the interim reply and its
    // blank line must not end the transfer.
    server.Queue(HttpReply::Status(201));
    // This is 1,572,864 bytes, above the 1 MiB past which libcurl asks for the interim reply. A
    // shorter body could skip the exchange this test is about.
    const std::string body(1536 * 1024, 'b');
    CurlSession session(kxtest::Certificates().caFile);
    ASSERT_TRUE(session.PostEventHub(server.Url("/"), "sig", "Content-Type: text/plain", body, 100));
    ASSERT_EQ(server.RequestCount(), 1u);
    EXPECT_EQ(server.Requests()[0].body.size(), body.size());
    // Guards against the interim 100 being judged as the final status.
    EXPECT_FALSE(log.Contains("Bad HTTP return code"));
}

TEST_F(CurlSessionTest, StalledServerGetsFiveAttempts)
{
    HttpReply stall;
    stall.stall = true;
    // Set as the default, not queued, because a queued reply would be used up by the first attempt
    // and the retries would meet something else.
    server.SetDefault(stall);
    CurlSession session(kxtest::Certificates().caFile);
    EXPECT_FALSE(session.PostEventHub(server.Url("/"), "sig", "Content-Type: text/plain", "x", 100));
    EXPECT_EQ(server.RequestCount(), 5u);
    // Five attempts give four of these lines, since one is written when a further attempt follows.
    // Each names the attempt about to start: retries[0] says "(2 of 5)" and retries[3] says "(5 of
    // 5)".
    const auto retries = log.Matching("curl_easy_perform() timed out for 127.0.0.1 / " + server.Url("/") + " , retrying");
    // Must be an ASSERT, because the loop below indexes the four entries.
    ASSERT_EQ(retries.size(), 4u);
    for (int attempt = 2; attempt <= 5; ++attempt)
        EXPECT_NE(retries[attempt - 2].find("(" + std::to_string(attempt) + " of 5)"), std::string::npos)
            << retries[attempt - 2];
    // Giving up is reported once, after the last attempt, and not for the timeouts that were
    // retried.
    EXPECT_EQ(log.Count("curl_easy_perform() failed postEventHub : Timeout was reached. url: " + server.Url("/")), 1u);
    EXPECT_EQ(NetworkAPIPendingRequestCount(), 0u);
}

TEST_F(CurlSessionTest, HeaderValuesWithLineBreaksAreRefused)
{
    CurlSession session(kxtest::Certificates().caFile);
    // A line break inside a value would start a new header on the wire. Here CR LF sits in the
    // signature; the next call has a lone LF in the content type line, so both arguments and both
    // kinds of break are covered.
    EXPECT_FALSE(session.PostEventHub(server.Url("/"), "sig\r\nX-Injected: 1", "Content-Type: text/plain", "x", 100));
    EXPECT_FALSE(session.PostEventHub(server.Url("/"), "sig", "Content-Type: text/plain\nX-Injected: 1", "x", 100));
    // The refusal comes before anything is sent, so the server has seen no request from either
    // call.
    EXPECT_EQ(server.RequestCount(), 0u);
    EXPECT_FALSE(log.Contains("X-Injected"));
}

TEST_F(CurlSessionTest, SignatureNeverReachesTheLog)
{
    const std::string secret = "SharedAccessSignature sig=TOPSECRET";
    // A 500 makes the post fail, and failing is what writes error lines in which request details
    // could turn up.
    server.Queue(HttpReply::Status(500));
    CurlSession session(kxtest::Certificates().caFile);
    EXPECT_FALSE(session.PostEventHub(server.Url("/"), secret, "Content-Type: text/plain", "x", 100));
    // Looks for a fragment of the signature, so a partly printed value is caught as well.
    EXPECT_FALSE(log.Contains("TOPSECRET"));
}

TEST_F(CurlSessionTest, PostJsonHeaders)
{
    server.Queue(HttpReply::Status(200, "{}"));
    CurlSession session(kxtest::Certificates().caFile);
    ASSERT_TRUE(session.PostJson(server.Url("/json"), "{\"a\":1}", 100));
    ASSERT_EQ(server.RequestCount(), 1u);
    const kxtest::HttpRequest request = server.Requests()[0];
    EXPECT_EQ(request.Header("Content-Type"), "application/json");
    EXPECT_EQ(request.Header("Access-Control-Allow-Credentials"), "true");
    // libcurl adds an Accept header by default, so its absence shows that the session takes it
    // out.
    EXPECT_FALSE(request.HasHeader("Accept"));
    EXPECT_EQ(request.body, "{\"a\":1}");

    // The same session is used again, which also checks that a finished post leaves it able to
    // make another and to report a different outcome.
    server.Queue(HttpReply::Status(500));
    EXPECT_FALSE(session.PostJson(server.Url("/json"), "{}", 100));
    EXPECT_TRUE(log.Contains("curl_easy_perform() failed postJson"));
}

struct GetCase {
    const char* name;
    HttpReply reply;
    bool result;
    const char* line; // a line the outcome logs, or empty
};

TEST_F(CurlSessionTest, GetAnswersOnlyForSuccess)
{
    // The same kind of reply lets PostEventHub return true with a warning. A get exists to receive
    // an answer, so here it counts as failure.
    HttpReply silent200 = replyWith(200, "", false);
    silent200.close = true;
    const GetCase cases[] = {
        {"200 with a page", replyWith(200, "<html></html>"), true, ""},
        {"204", replyWith(204, "", false), true, ""},
        {"404", replyWith(404, "missing"), false, "GetURL() could not retrieve document with error"},
        {"200 that never answers", silent200, false, "Not a promising sign."},
    };
    for (const GetCase& c : cases) {
        log.Clear();
        server.Queue(c.reply);
        CurlSession session(kxtest::Certificates().caFile);
        EXPECT_EQ(session.CanGetURL(server.Url("/page"), 50), c.result) << c.name;
        // An empty string means the case makes no claim about the log.
        if (*c.line) {
            EXPECT_TRUE(log.Contains(c.line)) << c.name;
        }
        EXPECT_EQ(NetworkAPIPendingRequestCount(), 0u) << c.name;
    }
    // The server's record is not cleared between cases, so index 0 is the request of the first
    // one.
    EXPECT_EQ(server.Requests()[0].method, "GET");
}

TEST_F(CurlSessionTest, GetOfAClosedPortFails)
{
    uint16_t port = 0;
    // Opening a listener yields a port number that was free a moment ago. Closing it again before
    // the request leaves nothing there to accept the connection.
    const int listener = kxtest::ListenTcp(kxtest::kClientAddress, &port);
    ASSERT_GE(listener, 0);
    ::close(listener);
    CurlSession session(kxtest::Certificates().caFile);
    EXPECT_FALSE(session.CanGetURL("http://127.0.0.1:" + std::to_string(port) + "/", 50));
    EXPECT_TRUE(log.Contains("GetURL() could not retrieve document with error"));
}

TEST_F(CurlSessionTest, OnlyWebProtocols)
{
    // The folder exists while the test runs, so a missing path cannot be the reason for the
    // failure.
    kxtest::TempDir folder;
    CurlSession session(kxtest::Certificates().caFile);
    EXPECT_FALSE(session.CanGetURL("file://" + folder.path(), 50));
}

TEST_F(CurlSessionTest, NoNetworkApiNoRequest)
{
    // Undoes the fixture's set-up before the session is built. TearDown asks NetworkAPIExists()
    // first, so it does not reset a second time.
    resetNativeNetworkAPI();
    CurlSession session(kxtest::Certificates().caFile);
    EXPECT_FALSE(session.PostEventHub(server.Url("/"), "sig", "Content-Type: text/plain", "x", 100));
    EXPECT_FALSE(session.CanGetURL(server.Url("/"), 50));
    EXPECT_EQ(server.RequestCount(), 0u);
}

TEST_F(CurlSessionTest, SetUpAndResetReportMisuse)
{
    // SetUp has already initialised the API, which makes this the second call.
    initNativeNetworkAPI(kxtest::Certificates().caFile);
    EXPECT_TRUE(log.Contains("Critical error - initialising Network API more than once!"));
    // One reset is enough after two initialisations: they do not nest.
    resetNativeNetworkAPI();
    EXPECT_FALSE(NetworkAPIExists());
    resetNativeNetworkAPI();
    EXPECT_TRUE(log.Contains("Critical error - resetting Network API when it's not valid!"));
}

// Adds a TLS server beside the plain one inherited from NetTest. SetUp checks just the plain
// server, so the tests here check tlsServer themselves.
class TlsTest : public NetTest {
protected:
    kxtest::HttpTestServer tlsServer{true};
};

TEST_F(TlsTest, TrustedTestCaSucceeds)
{
    ASSERT_TRUE(tlsServer.ok());
    tlsServer.SetDefault(HttpReply::Status(201));
    // SetUp initialised the network API with the test CA file, and the session takes its CA path
    // from there.
    CurlSession session(getNetworkAPICAPath());
    EXPECT_TRUE(session.PostEventHub(tlsServer.Url("/hub"), "sig", "Content-Type: text/plain", "body", 100));
    EXPECT_TRUE(session.CanGetURL(tlsServer.Url("/"), 50));
    ASSERT_EQ(tlsServer.RequestCount(), 2u);
    EXPECT_EQ(tlsServer.Requests()[0].body, "body");
}

TEST_F(TlsTest, UntrustedCertificateFails)
{
    ASSERT_TRUE(tlsServer.ok());
    tlsServer.SetDefault(HttpReply::Status(201));
    CurlSession session(""); // the system's trust store knows nothing of the test CA
    EXPECT_FALSE(session.PostEventHub(tlsServer.Url("/hub"), "sig", "Content-Type: text/plain", "body", 100));
    EXPECT_FALSE(session.CanGetURL(tlsServer.Url("/"), 50));
    // The handshake fails before HTTP begins, so no request is recorded. Had the certificate been
    // accepted, the default 201 would have made the post succeed.
    EXPECT_EQ(tlsServer.RequestCount(), 0u);
}

TEST_F(TlsTest, CertificateForAnotherHostFails)
{
    // The certificate names 127.0.0.1 and localhost, not 127.0.0.2.
    kxtest::HttpTestServer other(true, kxtest::kServerAddress);
    ASSERT_TRUE(other.ok());
    other.SetDefault(HttpReply::Status(201));
    // The issuing CA is trusted in this test, which leaves the host name check as the reason for
    // the failure.
    CurlSession session(getNetworkAPICAPath());
    EXPECT_FALSE(session.CanGetURL(other.Url("/"), 50));
    EXPECT_EQ(other.RequestCount(), 0u);
}

// Names match exactly, case included: "eventhub" is known while "EventHub" is not. Empty and null
// names give UNKNOWN, not NONE, so a missing setting is not mistaken for metrics switched off.
TEST(NetworkApi, MetricsFormatNames)
{
    const std::pair<const char*, METRICS_FORMAT> cases[] = {
        {"eventhub", METRICS_FORMAT_EVENTHUB}, {"none", METRICS_FORMAT_NONE}, {"EventHub", METRICS_FORMAT_UNKNOWN},
        {"", METRICS_FORMAT_UNKNOWN},          {"None", METRICS_FORMAT_UNKNOWN},
    };
    for (const auto& [name, format] : cases)
        EXPECT_EQ(metricsFormat(name), format) << "name '" << name << "'";
    EXPECT_EQ(metricsFormat(nullptr), METRICS_FORMAT_UNKNOWN);
}

TEST(NetworkApi, ServerSessionUrl)
{
    EXPECT_EQ(serverSessionToVelmoraURL("10.0.0.1:5000"), L"velmora://?server=10.0.0.1&port=5000");
    // Without a colon the whole text is the server; the port key stays in the URL with an empty
    // value.
    EXPECT_EQ(serverSessionToVelmoraURL("host"), L"velmora://?server=host&port=");
}

} // namespace
