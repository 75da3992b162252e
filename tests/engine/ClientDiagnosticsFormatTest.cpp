/*
 * Pins the exact texts of the client diagnostics: byte amounts, rates, ratios, statistics, times
 * and counts, and then the JSON template. The formatters are compared as whole strings, so padding
 * and decimals count. The template is checked twice, first as raw text for its spacing and then
 * parsed for the order of its members and their placeholder values.
 */
#include "engine/KXClientDiagnostics.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

namespace {

struct BytesCase {
    double bytes;
    // The largest unit allowed: 1 stops at KB, 2 goes on to MB. 3145728 bytes read "3072.00 KB" at
    // level 1 and "  3.00 MB" at level 2.
    int level;
    const char* suffix;
    // Without units the suffix is dropped too and the fraction is cut off, so 1536.9 with "/f"
    // gives "1536".
    bool withUnits;
    const char* text;
};

TEST(ClientDiagnosticsFormat, Bytes)
{
    // Scaled values are padded to six characters with two decimals, as in "  1.50", while plain
    // byte counts are not padded.
    const BytesCase cases[] = {
        {1536, 1, "/f", true, "  1.50 KB/f"},
        {800, 1, "/f", true, "800 B/f"},
        {1536, 1, "/f", false, "1536"},
        {1536.9, 1, "/f", false, "1536"},
        {3145728, 2, "", true, "  3.00 MB"},
        {3145728, 1, "", true, "3072.00 KB"},
        {2048, 2, "", true, "  2.00 KB"},
        // The unit is used only once the value exceeds it.
        {1024, 1, "/f", true, "1024 B/f"},
        {1048576, 2, "", true, "1024.00 KB"},
        {0, 2, "", true, "0 B"},
        {0, 1, "/f", false, "0"},
        {123456789012.0, 2, "", false, "123456789012"},
    };
    for (const BytesCase& c : cases)
        EXPECT_EQ(KXDiagBytesText(c.bytes, c.level, c.suffix, c.withUnits), c.text)
            << c.bytes << " level " << c.level << (c.withUnits ? " with units" : "");
}

struct TextCase {
    // Holds the formatter's finished result, because the call is made while the table is being
    // built.
    std::string got;
    const char* want;
};

TEST(ClientDiagnosticsFormat, RatesRatiosStatisticsTimesAndCounts)
{
    // A rate can add its frame time, 1000 / 50 = 20.0 ms. Statistics show two decimals only when
    // the value is not whole, and negative zero must lose its sign. The largest count shows that
    // the value is treated as unsigned.
    const TextCase cases[] = {
        {KXDiagRateText(59.94, false), "59.9"},
        {KXDiagRateText(50, true), "50.0 (20.0 ms)"},
        {KXDiagRateText(0, false), "0.0"},
        {KXDiagRatioText(1), "1.00"},
        {KXDiagRatioText(0.875), "0.88"},
        {KXDiagStatisticText(33), "33"},
        {KXDiagStatisticText(33.5), "33.50"},
        {KXDiagStatisticText(0), "0"},
        {KXDiagStatisticText(-0.0), "0"},
        {KXDiagStatisticText(30000), "30000"},
        {KXDiagStatisticText(2.666666), "2.67"},
        {KXDiagTimeText(1.5, true), "1.500 ms"},
        {KXDiagTimeText(1.5, false), "1.500"},
        {KXDiagTimeText(0, false), "0.000"},
        {KXDiagCountText(0), "0"},
        {KXDiagCountText(4294967295u), "4294967295"},
    };
    for (const TextCase& c : cases)
        EXPECT_EQ(c.got, c.want);
}

TEST(ClientDiagnosticsFormat, JSONTemplateMembersInTheirOrder)
{
    const std::string& text = KXClientDiagnosticsJSONTemplate();
    // One space after each colon, none after the commas or inside the braces.
    const std::string head = "{\"BandwidthIn\": \"%BANDWIDTHIN%\",\"VidFPSAvg\": \"%AVGDISPLAYFPS%\",";
    const std::string tail = ",\"VidBytesIn\": \"%TOTBYTESINVID%\"}";
    EXPECT_EQ(text.substr(0, head.size()), head);
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);

    // ordered_json keeps members in document order; the plain json type would sort the keys and
    // hide a changed order.
    const auto parsed = nlohmann::ordered_json::parse(text);
    ASSERT_TRUE(parsed.is_object());
    const char* const keys[] = {
        "BandwidthIn",    "VidFPSAvg",       "VidFPSMin",      "VidFPSMax",       "VidEfficiency",
        "VidDecodeFPSAvg", "VidDecodeFPSMin", "VidDecodeFPSMax", "VidDecodeEfficiency", "AudFPSAvg",
        "AudFPSMin",      "AudFPSMax",       "PingLast",       "PingAverage",     "PingMin",
        "PingMax",        "PacketsReceived", "PacketsLost",    "Burstiness",      "ConnectionLast",
        "ConnectionAvg",  "ConnectionMin",   "ConnectionMax",  "ConnectionType",  "LastInputTime",
        "VideoLagAvg",    "VideoLagMin",     "VideoLagMax",    "InputLagAvg",     "InputLagMin",
        "InputLagMax",    "AudBytesIn",      "VidBytesIn",
    };
    // The loop below indexes both tables by position, so a different member count has to stop the
    // test here.
    ASSERT_EQ(parsed.size(), std::size(keys));
    size_t i = 0;
    for (const auto& [key, value] : parsed.items()) {
        EXPECT_EQ(key, keys[i]) << "member " << i;
        ASSERT_TRUE(value.is_string()) << key;
        // The template's values must agree, position by position, with the token table that the
        // engine exposes.
        EXPECT_EQ(value.get<std::string>(), KXClientDiagnosticsJSONMembers()[i].token) << key;
        const std::string token = value.get<std::string>();
        // More than two characters means there is a name between the percent signs.
        EXPECT_TRUE(token.size() > 2 && token.front() == '%' && token.back() == '%') << key;
        ++i;
    }
}

} // namespace
