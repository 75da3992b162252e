/*
 * Runs the event hub log destination from a logged line to the HTTP post that carries it. A line
 * passes through the logger into the destination's buffer, from there to a writer thread, and then
 * as JSON to a local test server whose recorded requests are parsed back. The fixture starts a
 * fresh destination without an address and drains its start-up lines; a test then calls Configure
 * to let posts begin. Lines below the immediate level wait in the buffer until an ERROR line, a
 * full buffer or destruction sends them. Because the writer runs on its own, results are awaited
 * through counters, request counts or the unsent line count.
 */
#include "log/KXLogEventHubDestination.h"

#include "osa/NetworkAPI.h"
#include "support/HttpTestServer.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <memory>

namespace {

using kxtest::HttpReply;
using nlohmann::ordered_json;
using namespace std::chrono_literals;

// Counts what the destination accepted and what its writer handled, so a test can wait
// for the writer without sleeping.
class CountingDestination : public KXLogEventHubDestination {
public:
    using KXLogEventHubDestination::KXLogEventHubDestination;
    // The writer calls the override below and touches the counters, so it must be stopped while
    // this part of the object still exists. In the base destructor both would already be gone.
    ~CountingDestination() override { Shutdown(); }
    void Log(KXLogLevel level, const std::string& line) override
    {
        // Counted before the base call, which may hand the line over at once. Counting afterwards
        // would let handled run ahead of accepted. The level test leaves out lines that will never
        // reach the writer.
        if (level >= LowestLevel())
            ++accepted;
        KXLogEventHubDestination::Log(level, line);
    }
    void ThreadedFlushLines(const std::vector<LogLine>& lines) override
    {
        KXLogEventHubDestination::ThreadedFlushLines(lines);
        // Raised only after the base call has returned, so equal counts in Settle mean the writer
        // has finished with the lines, including any post attempt.
        handled += static_cast<int>(lines.size());
        ++batches;
    }
    // Hands everything buffered to the writer and waits until it has dealt with it.
    // (A line may still be on its way in from another thread: each pass flushes again.)
    bool Settle()
    {
        return kxtest::WaitUntil([this] {
            Flush();
            return handled.load() == accepted.load();
        });
    }
    std::atomic<int> accepted{0};
    std::atomic<int> handled{0};
    std::atomic<int> batches{0};
};

// The value is atomic because a test moves the time while other threads may be reading it.
class FixedClock : public OSATimeProvider {
public:
    uint32_t GetTime() override { return now.load(); }
    void AboutToWait(uint32_t) override {}
    std::atomic<uint32_t> now{0};
};

// The records of one posted batch, each parsed with its member order kept.
std::vector<ordered_json> recordsOf(const kxtest::HttpRequest& request)
{
    // The batch is an array of objects with a single "body" member, and that body is a string
    // which itself holds a JSON record. Two parses are therefore needed, and the outer one removes
    // one layer of escaping.
    std::vector<ordered_json> records;
    const nlohmann::json batch = nlohmann::json::parse(request.body);
    EXPECT_TRUE(batch.is_array());
    for (const auto& element : batch) {
        EXPECT_EQ(element.size(), 1u);
        records.push_back(ordered_json::parse(element.at("body").get<std::string>()));
    }
    return records;
}

// The message part of a record: what follows the logger's preamble.
std::string messageOf(const ordered_json& record)
{
    const std::string text = record.at("message").get<std::string>();
    const size_t at = text.find("KXLog : ");
    // The marker is 8 characters long. Text without it is returned whole.
    return at == std::string::npos ? text : text.substr(at + 8);
}

class EventHubTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        initNativeNetworkAPI("");
        ASSERT_TRUE(server.ok());
        server.SetDefault(HttpReply::Status(201));
        // With 500 as the flush size, a test that logs a handful of warnings can rely on them
        // staying buffered until it sends an ERROR.
        Make(500);
    }
    void TearDown() override
    {
        // The destination goes first, since destroying it can still post and needs the network API
        // and the server. The check covers a test that stopped while it had the API taken down.
        destination.reset();
        if (NetworkAPIExists())
            resetNativeNetworkAPI();
    }
    void Make(size_t flushSize)
    {
        // The old destination must be gone before the log is cleared. Otherwise its lines could
        // still land in the capture, and the wait below might be satisfied by the old writer's
        // start line.
        destination.reset();
        log.Clear();
        destination = std::make_unique<CountingDestination>("device-1", "run-1", LOWEST_LOG_LEVEL,
                                                            IMMEDIATE_FLUSH_LOG_LEVEL, flushSize);
        KXLogAddDestination(destination.get());
        // The writer announces its start in the log; once that line is out, only the
        // test's own lines reach the destination.
        ASSERT_TRUE(kxtest::WaitUntil([&] { return log.Contains("EventHubDestinationThread thread proc: Start"); }));
        // No address is set yet, so the start-up lines drained here are dropped and do not show up
        // in a later post.
        ASSERT_TRUE(destination->Settle());
    }
    // The signature text is easy to recognise, so a test can search the log and the posted body
    // for it.
    EventHubDetails Details()
    {
        EventHubDetails details;
        details.url = server.Url("/hub/messages");
        details.sas = "SharedAccessSignature sig=SECRET";
        details.env = "test";
        details.region = "eu";
        details.buildNum = "42";
        details.buildHash = "abc";
        details.level = LOG_LEVEL_WARNING;
        return details;
    }
    void Configure() { destination->ChangeConfig(Details()); }

    kxtest::LogCapture log;
    kxtest::HttpTestServer server;
    // Declared last and so destroyed first, while the log capture and the server are still there.
    std::unique_ptr<CountingDestination> destination;
};

TEST_F(EventHubTest, NothingIsPostedOrKeptBeforeAnAddress)
{
    // As many lines as the flush size given in SetUp.
    for (int i = 0; i < 500; ++i)
        KXLogLine(LOG_LEVEL_WARNING, "early %d", i);
    ASSERT_TRUE(destination->Settle());
    EXPECT_EQ(server.RequestCount(), 0u);
    // Without an address the lines are discarded, not held back for a retry.
    EXPECT_EQ(destination->UnsentLineCount(), 0u);

    Configure();
    KXLogLine(LOG_LEVEL_ERROR, "after");
    ASSERT_TRUE(server.WaitForRequests(1));
    const auto records = recordsOf(server.Requests()[0]);
    ASSERT_FALSE(records.empty());
    // Only the last record is pinned, as the destination's own lines may come before it.
    EXPECT_EQ(messageOf(records.back()), "after");
    // A reverse search from position 0 can match only at the very start, so a result of 0 would
    // mean the message begins with "early".
    for (const auto& record : records)
        EXPECT_NE(messageOf(record).rfind("early", 0), 0u) << messageOf(record);
}

TEST_F(EventHubTest, OneErrorLineGivesOnePostWithEveryLineInOrder)
{
    Configure();
    destination->SetSessionDetails("game-7", "req-9", "sess-3");
    destination->SetUserID("user-5");
    // The first three lines are below the immediate level and only fill the buffer. The ERROR line
    // flushes it, which is why all four share one post.
    KXLogLine(LOG_LEVEL_WARNING, "first");
    KXLogLine(LOG_LEVEL_IMPORTANT, "UI : from the page");
    KXLogLine(LOG_LEVEL_IMPORTANT, "second");
    KXLogLine(LOG_LEVEL_ERROR, "the error");
    ASSERT_TRUE(server.WaitForRequests(1));
    // This wait is meant to run out: a second post within 300 ms fails the test.
    EXPECT_FALSE(kxtest::WaitUntil([&] { return server.RequestCount() > 1; }, 300ms));

    const kxtest::HttpRequest request = server.Requests()[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/hub/messages");
    EXPECT_EQ(request.Header("Content-Type"), "application/vnd.microsoft.servicebus.json");
    EXPECT_EQ(request.Header("Authorization"), "SharedAccessSignature sig=SECRET");
    // Compared whole, so a port number in the header would fail.
    EXPECT_EQ(request.Header("Host"), "127.0.0.1");

    const auto records = recordsOf(request);
    ASSERT_EQ(records.size(), 4u);
    const char* messages[] = {"first", "UI : from the page", "second", "the error"};
    const char* levels[] = {"WARN", "INFO", "INFO", "ERROR"};
    const char* services[] = {"NATIVE", "UI", "NATIVE", "NATIVE"};
    // IMPORTANT is reported as INFO. The service is read from the "UI : " prefix, which also stays
    // in the message.
    for (size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(messageOf(records[i]), messages[i]) << "record " << i;
        EXPECT_EQ(records[i]["logLevel"], levels[i]) << "record " << i;
        EXPECT_EQ(records[i]["service"], services[i]) << "record " << i;
    }
    // The order of the members is part of the expected form. All 13 appear because each has a
    // value here; RecordFormAndEscaping shows that those without one are left out.
    std::vector<std::string> keys;
    for (const auto& member : records[0].items())
        keys.push_back(member.key());
    const std::vector<std::string> expected = {"sessionid", "userid",    "gameid",      "requestid", "clientrunid",
                                               "environment", "region",  "deviceid",    "buildnumber",
                                               "buildhash",   "logLevel", "service",    "message"};
    EXPECT_EQ(keys, expected);
    EXPECT_EQ(records[0]["sessionid"], "sess-3");
    EXPECT_EQ(records[0]["userid"], "user-5");
    EXPECT_EQ(records[0]["gameid"], "game-7");
    EXPECT_EQ(records[0]["requestid"], "req-9");
    EXPECT_EQ(records[0]["deviceid"], "device-1");
    EXPECT_EQ(records[0]["clientrunid"], "run-1");
}

TEST_F(EventHubTest, RecordFormAndEscaping)
{
    // Only some fields are filled. The user, game, request, run, region and build members must
    // then vanish from the record instead of appearing empty, and so must the level name for
    // LOG_LEVEL_MAXIMUM.
    EventHubDetails config;
    config.env = "prod";
    LogContextDetails context;
    context.sessionId = "s";
    LogLine line;
    line.level = LOG_LEVEL_MAXIMUM;
    line.text = "say \\u0022hi\\u0022"; // stored escaped, as the destination keeps lines
    const std::string record = KXLogEventHubDestination::FormatRecord(context, config, "d", "", line);
    EXPECT_EQ(record, "{  \"sessionid\": \"s\",  \"environment\": \"prod\",  \"deviceid\": \"d\",  \"service\": "
                      "\"NATIVE\",  \"message\": \"say \\u0022hi\\u0022\"}");
    EXPECT_EQ(KXLogEventHubDestination::FormatBatch({"{\"a\": \"\\u0022\"}", ""}),
              "[{\"body\":\"{\\u0022a\\u0022: \\u0022\\u005cu0022\\u0022}\"},{\"body\":\"\"}]");
}

TEST_F(EventHubTest, QuoteIsEscapedOnceInTheRecordAndAgainInTheBody)
{
    Configure();
    KXLogLine(LOG_LEVEL_ERROR, "a \"quoted\" word");
    ASSERT_TRUE(server.WaitForRequests(1));
    const std::string body = server.Requests()[0].body;
    EXPECT_NE(body.find("a \\u005cu0022quoted\\u005cu0022 word"), std::string::npos) << body;
    EXPECT_EQ(messageOf(recordsOf(server.Requests()[0])[0]), "a \"quoted\" word");
}

TEST_F(EventHubTest, MaximumLevelHasNoLevelName)
{
    Configure();
    // This level also triggers the flush, so no ERROR line is needed.
    KXLogLine(LOG_LEVEL_MAXIMUM, "max");
    ASSERT_TRUE(server.WaitForRequests(1));
    const auto records = recordsOf(server.Requests()[0]);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_FALSE(records[0].contains("logLevel"));
}

TEST_F(EventHubTest, LinesCarryTheContextOfTheirTime)
{
    FixedClock clock;
    // The fake time has to be in place before the first details are set, because each change of
    // context is stamped with it.
    destination->OverrideTimeProvider(&clock);
    clock.now = 500;
    destination->SetSessionDetails("g1", "r1", "s1");
    clock.now = 1000;
    destination->SetSessionDetails("g2", "r2", "s2");
    // The context for a time is the latest one set at or before it: 500 itself already gives s1,
    // 999 still does, and 1000 gives s2. Times before 500 get the default context.
    const std::pair<uint32_t, const char*> cases[] = {{0, ""}, {499, ""}, {500, "s1"}, {999, "s1"}, {1000, "s2"},
                                                       {5000, "s2"}};
    for (const auto& [time, session] : cases)
        EXPECT_EQ(destination->GetContextForTime(time).sessionId, session) << "time " << time;

    Configure();
    // Both lines leave in one post made at time 1000, yet the first must carry s1. The context
    // follows the time of the line, not that of the post.
    clock.now = 999;
    KXLogLine(LOG_LEVEL_WARNING, "at 999");
    clock.now = 1000;
    KXLogLine(LOG_LEVEL_ERROR, "at 1000");
    ASSERT_TRUE(server.WaitForRequests(1));
    const auto records = recordsOf(server.Requests()[0]);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0]["sessionid"], "s1");
    EXPECT_EQ(records[1]["sessionid"], "s2");

    // The last change was stamped 1000, so a change at 10 would break the time order of the
    // contexts and is reported in the log.
    clock.now = 10;
    destination->SetUserID("u");
    EXPECT_TRUE(log.Contains("Set Session details : Time going backwards"));
    // The clock is local to this test while the destination lives until TearDown, so the
    // destination must let go of it here.
    destination->OverrideTimeProvider(nullptr);
}

TEST_F(EventHubTest, FailedPostKeepsTheNewestThousandLines)
{
    // The buffer has to be larger than the 1200 lines below. With the usual 500 it would fill and
    // post part of them before the ERROR line.
    Make(5000);
    Configure();
    server.SetDefault(HttpReply::Status(500));
    for (int i = 1; i < 1200; ++i)
        KXLogLine(LOG_LEVEL_WARNING, "line %d", i);
    KXLogLine(LOG_LEVEL_ERROR, "line %d", 1200);
    ASSERT_TRUE(server.WaitForRequests(1));
    // (Not Settle: the failure's own lines would go out in one more failing post.)
    ASSERT_TRUE(kxtest::WaitUntil([&] { return destination->UnsentLineCount() == 1000u; }));
    // The message gives the size of the failed batch, before it is cut to 1000.
    EXPECT_EQ(log.Count("Message send failure. Sending 1200 lines to try again next time"), 1u);

    server.SetDefault(HttpReply::Status(201));
    KXLogLine(LOG_LEVEL_ERROR, "line %d", 1201);
    ASSERT_TRUE(server.WaitForRequests(2));
    std::vector<std::string> ours;
    for (const auto& record : recordsOf(server.Requests()[1])) {
        const std::string message = messageOf(record);
        if (message.rfind("line ", 0) == 0)
            ours.push_back(message);
    }
    ASSERT_EQ(ours.size(), 1001u);
    for (size_t i = 0; i < ours.size(); ++i)
        ASSERT_EQ(ours[i], "line " + std::to_string(201 + i)) << "position " << i;
    // Settling works now that the server accepts posts again.
    ASSERT_TRUE(destination->Settle());
    EXPECT_EQ(destination->UnsentLineCount(), 0u);
}

TEST_F(EventHubTest, BrokenUtf8GivesAtMostOneExtraPost)
{
    Configure();
    // C3 opens a two-byte sequence that the following space breaks, and FF never occurs in UTF-8.
    // In the source, that space also ends the hex escape; a hex digit there would be read as part
    // of it.
    KXLogLine(LOG_LEVEL_ERROR, "cut \xC3 and \xFF bytes");
    ASSERT_TRUE(server.WaitForRequests(1));
    // Waits out a full second in which no third post may come; one extra is allowed.
    EXPECT_FALSE(kxtest::WaitUntil([&] { return server.RequestCount() > 2; }, 1000ms));
    const auto records = recordsOf(server.Requests()[0]);
    ASSERT_GE(records.size(), 1u);
    // EF BF BD is the UTF-8 form of U+FFFD, the replacement character. Each bad byte gives one,
    // and the text around it survives.
    EXPECT_EQ(messageOf(records[0]), "cut \xEF\xBF\xBD and \xEF\xBF\xBD bytes");
    EXPECT_FALSE(log.Contains("Message contained JSON error"));
}

TEST_F(EventHubTest, NoNetworkApiKeepsTheBatch)
{
    Configure();
    resetNativeNetworkAPI();
    KXLogLine(LOG_LEVEL_ERROR, "while down");
    // The flush reaches the writer, which cannot post and puts the line back as unsent.
    ASSERT_TRUE(kxtest::WaitUntil([&] { return destination->UnsentLineCount() == 1; }));
    EXPECT_EQ(server.RequestCount(), 0u);

    initNativeNetworkAPI("");
    KXLogLine(LOG_LEVEL_ERROR, "back up");
    ASSERT_TRUE(server.WaitForRequests(1));
    std::vector<std::string> messages;
    for (const auto& record : recordsOf(server.Requests()[0]))
        messages.push_back(messageOf(record));
    // Lines of the destination itself may lie between the two, so only the ends are checked. The
    // kept line must come before the newer one.
    ASSERT_GE(messages.size(), 2u);
    EXPECT_EQ(messages.front(), "while down");
    EXPECT_EQ(messages.back(), "back up");
}

TEST_F(EventHubTest, DestroyingSendsWhatWasBuffered)
{
    Configure();
    KXLogLine(LOG_LEVEL_WARNING, "buffered one");
    KXLogLine(LOG_LEVEL_WARNING, "buffered two");
    // Two warnings neither fill the buffer nor count as immediate, so only the shutdown can send
    // them. It finishes the post before returning, which is why the request count is read without
    // a wait.
    destination.reset();
    ASSERT_EQ(server.RequestCount(), 1u);
    const auto records = recordsOf(server.Requests()[0]);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(messageOf(records[1]), "buffered two");
}

TEST_F(EventHubTest, ConfigurationSetsTheLowestLevelAndHidesTheSignature)
{
    EventHubDetails details = Details();
    details.level = LOG_LEVEL_IMPORTANT;
    destination->ChangeConfig(details);
    EXPECT_EQ(destination->LowestLevel(), LOG_LEVEL_IMPORTANT);
    details.LogDetails(LOG_LEVEL_IMPORTANT);
    // The expected text has "xxx" in place of the signature, and level 4 is LOG_LEVEL_IMPORTANT as
    // a number.
    EXPECT_TRUE(log.Contains("Logging config: url: " + details.url +
                             " sas :xxx env : test region : eu : buildNum : 42 buildHash : abc level : 4"));
    destination->LogDestinationInfo();
    // The post is made to fail so that the search for the signature also runs over what a failure
    // writes to the log.
    server.SetDefault(HttpReply::Status(500));
    KXLogLine(LOG_LEVEL_WARNING, "below the new level");
    KXLogLine(LOG_LEVEL_ERROR, "fails");
    ASSERT_TRUE(kxtest::WaitUntil([&] { return destination->UnsentLineCount() > 0; }));
    EXPECT_FALSE(log.Contains("SECRET"));
    ASSERT_EQ(server.RequestCount(), 1u);
    // The destination's own lines go to it alone: they travel in the post.
    const std::string body = server.Requests()[0].body;
    // Single quotes are not escaped, so this line can be looked up in the raw body. It was written
    // before the failing post, hence zero unsent messages.
    EXPECT_NE(body.find("KXLogNetworkDestination: SessionID '' UserID '' DeviceID 'device-1' ClientRunID 'run-1' "
                        "Unsent Messages: 0"),
              std::string::npos);
    EXPECT_EQ(body.find("SECRET"), std::string::npos);
    for (const auto& record : recordsOf(server.Requests()[0]))
        EXPECT_NE(messageOf(record), "below the new level");
}

TEST(EventHubDetails, Validity)
{
    const auto make = [](const char* url, const char* sas, KXLogLevel level) {
        EventHubDetails details;
        details.url = url;
        details.sas = sas;
        details.level = level;
        return details;
    };
    // Each false case spoils one field of the valid one: the address, the signature or the level.
    EXPECT_TRUE(make("https://h/", "s", LOG_LEVEL_INFO).Valid());
    EXPECT_FALSE(make("", "s", LOG_LEVEL_INFO).Valid());
    EXPECT_FALSE(make("https://h/", "", LOG_LEVEL_INFO).Valid());
    EXPECT_FALSE(make("https://h/", "s", LOG_LEVEL_NOT_SET).Valid());
}

} // namespace
