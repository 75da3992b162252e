// Log lines and context values with any bytes at all (a line cut inside a character, a
// server's text, the page's ids) must always give a record and a batch that parse.
#include "log/KXLogEventHubDestination.h"
#include "osa/OSAString.h"
#include "osa/UTF8Text.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const auto level = static_cast<KXLogLevel>(data[0] % 11);
    const size_t split = data[1] % (size - 1);
    const std::string value(reinterpret_cast<const char*>(data + 2), split);
    const std::string text(reinterpret_cast<const char*>(data + 2 + split), size - 2 - split);

    const std::string mended = vl::ReplaceInvalidUTF8(text);
    if (!vl::IsValidUTF8(mended))
        __builtin_trap();

    LogContextDetails context;
    context.sessionId = value;
    context.userId = text;
    EventHubDetails config;
    config.region = value;
    LogLine line;
    line.level = level;
    line.text = encodeJSON(mended); // as the destination stores a line
    const std::string record = KXLogEventHubDestination::FormatRecord(context, config, value, text, line);
    const nlohmann::json parsed = nlohmann::json::parse(record, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object())
        __builtin_trap();
    const nlohmann::json batch = nlohmann::json::parse(KXLogEventHubDestination::FormatBatch({record, ""}), nullptr, false);
    if (batch.is_discarded() || batch.size() != 2 || batch[0]["body"] != record)
        __builtin_trap();
    return 0;
}
