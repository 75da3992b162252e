/*
 * Follows a metrics record from building through wrapping to posting. BuildMetricsJson puts a
 * fixed set of members first and adds those client metrics that pass its filter, JsonToEventHub
 * wraps the record for its table, and SendMetricsJsonWithParams posts the wrapped form. The
 * builder tests compare whole strings, so member order and number formatting are part of what they
 * hold fixed.
 */
#include "osa/Metrics.h"

#include "NetTestFixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using kxtest::HttpReply;

// The arguments match kFixedMembers: the flags true and false become "Paused":"1" and
// "Unreliable":"0". A gtest ASSERT cannot be used in a function that returns a value, hence the
// EXPECT.
std::string build(const std::string& metrics)
{
    std::string out;
    EXPECT_TRUE(BuildMetricsJson(metrics, "eu-west", "10.1.2.3", "S1", "G1", "U1", "D1", "R1", "Linux", "2.1.0", true,
                                 false, "2024-05-06 07:08:09", out));
    return out;
}

// Left without its closing brace so that a case can append its members. CpuLoad and MemoryLoad
// read "0" although no case supplies them.
const char kFixedMembers[] = "{\"clientrunid\":\"R1\",\"clientversion\":\"2.1.0\",\"deviceid\":\"D1\",\"gameid\":\"G1\","
                             "\"region\":\"eu-west\",\"gameserverip\":\"10.1.2.3\",\"sessionid\":\"S1\","
                             "\"timestamp\":\"2024-05-06 07:08:09\",\"userid\":\"U1\",\"CpuLoad\":\"0\","
                             "\"MemoryLoad\":\"0\",\"Paused\":\"1\",\"Unreliable\":\"0\",\"Platform\":\"Linux\","
                             "\"BuildVariant\":\"LIVE\"";

struct MetricsCase {
    const char* name;
    const char* metrics;
    const char* added; // what follows "BuildVariant"
};

// String members that start with a number are kept and rewritten: "59.5" becomes "59.500000",
// while whole values such as "1.0" shrink to "1". 1e20 is whole but too large for a 64-bit
// integer, and keeps its six decimals. ConnectionRating is copied as text and placed first,
// wherever it stood in the input.
const MetricsCase kCases[] = {
    {"numbers, skips and the rating",
     R"({"Fps":"59.5","Lag":"12","BandwidthIn":"1","Note":"x","ConnectionRating":"Good"})",
     R"(,"ConnectionRating":"Good","Fps":"59.500000","Lag":"12")"},
    {"only string members count", R"({"Fps":59.5,"On":true,"List":["1"],"Obj":{"a":"1"},"Nil":null,"Ok":"3"})",
     R"(,"Ok":"3")"},
    {"leading part of a number", R"({"A":"12abc","B":" 7","C":"-0.25","D":"1.0"})",
     R"(,"A":"12","B":"7","C":"-0.250000","D":"1")"},
    {"a huge whole number keeps the fixed form", R"({"Big":"1e20"})", R"(,"Big":"100000000000000000000.000000")"},
    {"out of range is not a number", R"({"Huge":"1e400","ConnectionRating":"1e400"})",
     R"(,"ConnectionRating":"1e400")"},
    {"BandwidthCost is skipped", R"({"BandwidthCost":"3"})", ""},
    {"keys are escaped", R"({"a\"b":"1"})", R"(,"a\u0022b":"1")"},
};

TEST(Metrics, RecordMembersAndNumberForms)
{
    for (const MetricsCase& c : kCases)
        EXPECT_EQ(build(c.metrics), std::string(kFixedMembers) + c.added + "}") << c.name;
}

TEST(Metrics, ValuesAreEscapedAndMended)
{
    std::string out;
    // "u\xC3" ends in the middle of a UTF-8 sequence. The stray byte becomes U+FFFD, bytes EF BF
    // BD, because the record would not parse as JSON otherwise.
    ASSERT_TRUE(BuildMetricsJson("{}", "re\"gion", "", "", "", "u\xC3", "", "", "", "", false, true, "t", out));
    EXPECT_NE(out.find("\"region\":\"re\\u0022gion\""), std::string::npos) << out;
    EXPECT_NE(out.find("\"userid\":\"u\xEF\xBF\xBD\""), std::string::npos) << out;
    EXPECT_TRUE(nlohmann::json::parse(out).is_object());
}

TEST(Metrics, WrappedForTheMetricsTable)
{
    EXPECT_EQ(JsonToEventHub("{\"a\":\"1\"}"), "{\"database\":\"client_stats\",\"table\":\"client\",\"metric\":{\"a\":\"1\"}}");
    // An array is valid JSON but not a record, so the result is empty.
    EXPECT_EQ(JsonToEventHub("[1]"), "");
}

class MetricsSendTest : public NetTest {
protected:
    bool send(const std::string& metrics, METRICS_FORMAT format)
    {
        // The flags are the reverse of those in build(): false for Paused, true for Unreliable.
        return SendMetricsJsonWithParams(server.Url("/metrics"), "msig", metrics, "eu", "10.0.0.1", "S", "G", "U", "D",
                                         "R", "Linux", "1.0", false, true, format);
    }
};

TEST_F(MetricsSendTest, PostsTheWrappedRecord)
{
    server.Queue(HttpReply::Status(201));
    ASSERT_TRUE(send(R"({"Fps":"60"})", METRICS_FORMAT_EVENTHUB));
    ASSERT_EQ(server.RequestCount(), 1u);
    const kxtest::HttpRequest request = server.Requests()[0];
    EXPECT_EQ(request.Header("Content-Type"), "application/json");
    EXPECT_EQ(request.Header("Authorization"), "msig");
    // ordered_json keeps members as they were sent. Plain json sorts its keys, and begin() would
    // then say nothing about the order on the wire.
    const nlohmann::ordered_json body = nlohmann::ordered_json::parse(request.body);
    EXPECT_EQ(body["database"], "client_stats");
    EXPECT_EQ(body["table"], "client");
    EXPECT_EQ(body["metric"]["Fps"], "60");
    EXPECT_EQ(body["metric"]["Unreliable"], "1");
    EXPECT_EQ(body["metric"].begin().key(), "clientrunid");
    // The time is taken from the clock, so just the length is checked: "2024-05-06 07:08:09" has
    // 19 characters.
    EXPECT_EQ(body["metric"]["timestamp"].get<std::string>().size(), 19u);
}

TEST_F(MetricsSendTest, RefusalsSendNothing)
{
    EXPECT_FALSE(send("[1,2]", METRICS_FORMAT_EVENTHUB));
    EXPECT_TRUE(log.Contains("Message contained JSON error: '"));
    // NONE counts as success although nothing is sent, unlike the unknown format below.
    EXPECT_TRUE(send(R"({"Fps":"60"})", METRICS_FORMAT_NONE));
    EXPECT_FALSE(send(R"({"Fps":"60"})", metricsFormat("EventHub")));
    EXPECT_TRUE(log.Contains("Unknown diagnostics format!"));
    EXPECT_EQ(server.RequestCount(), 0u);
}

} // namespace
