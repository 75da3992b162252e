// The value forms of the engine client's diagnostics tokens and the template of the
// diagnostics JSON object the metrics reports carry.
//
// Pure functions of their arguments; any thread.
#pragma once

#include <cstddef>
#include <span>
#include <string>

// Byte counts. Without units the value truncated to a whole number. With units the first
// unit the value exceeds (level 2: MB, then KB; level 1: KB only) as "%6.2f <unit><suffix>",
// else "<whole> B<suffix>".
std::string KXDiagBytesText(double bytes, int level, const char* suffix, bool withUnits);
// Frame rates: "%3.1f", with units followed by the frame time, " (%.1f ms)".
std::string KXDiagRateText(double framesPerSecond, bool withUnits);
// Shares such as an efficiency: "%4.2f".
std::string KXDiagRatioText(double ratio);
// Window statistics: a whole number prints as one, any other value with 2 decimals.
std::string KXDiagStatisticText(double value);
// Times in ms: "%3.3f ms" with units, "%.3f" without.
std::string KXDiagTimeText(double ms, bool withUnits);
// Counters: "%u".
std::string KXDiagCountText(unsigned count);

struct tKXDiagJSONMember {
    const char* key;
    const char* token;
};

// The members of the diagnostics JSON object, in their order.
std::span<const tKXDiagJSONMember> KXClientDiagnosticsJSONMembers();
// The object with every member's token as its text value: {"Key": "%TOKEN%","Key2": ...}.
const std::string& KXClientDiagnosticsJSONTemplate();
