/*
 * Reads comma-separated decimal fields into 64-bit numbers, which callers then narrow to 32-bit
 * record fields by saturating or by wrapping.
 */
#include "coder/BufferInfoText.h"

namespace {

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

} // namespace

int64_t ReadFormatNumber(std::string_view field)
{
    return ReadFormatNumber(field, nullptr);
}

int64_t ReadFormatNumber(std::string_view field, size_t* consumed)
{
    size_t i = 0;
    while (i < field.size() && IsBlank(field[i]))
        ++i;
    bool negative = false;
    if (i < field.size() && (field[i] == '+' || field[i] == '-'))
        negative = field[i++] == '-';
    int64_t value = 0;
    for (; i < field.size() && field[i] >= '0' && field[i] <= '9'; ++i) {
        const int digit = field[i] - '0';
        // The test runs before multiplying, so nothing overflows: INT64_MAX ends in 807, so a
        // value ending in 80 still takes a 7 but saturates on an 8. Once saturated, it stays so
        // for further digits.
        value = value > (INT64_MAX - digit) / 10 ? INT64_MAX : value * 10 + digit;
    }
    if (consumed)
        *consumed = i;
    return negative ? -value : value;
}

int32_t FormatFieldSaturated(int64_t value)
{
    return value > INT32_MAX ? INT32_MAX : value < INT32_MIN ? INT32_MIN : static_cast<int32_t>(value);
}

int32_t FormatFieldUnsigned(int64_t value)
{
    // 3000000000 is stored as -1294967296, which %u prints as 3000000000 again.
    return static_cast<int32_t>(static_cast<uint32_t>(value));
}

size_t SplitFormatText(std::string_view text, int64_t* values, size_t maxValues)
{
    const size_t nul = text.find('\0');
    if (nul != std::string_view::npos)
        text = text.substr(0, nul);
    text = text.substr(0, KX_FORMAT_TEXT_MAX);

    size_t count = 0;
    size_t at = 0;
    // The <= lets one field beyond maxValues be counted but not stored, which is how callers
    // notice a surplus.
    while (count <= maxValues) {
        while (at < text.size() && text[at] == ',')
            ++at;
        if (at >= text.size())
            break;
        size_t end = text.find(',', at);
        if (end == std::string_view::npos)
            end = text.size();
        if (count < maxValues)
            values[count] = ReadFormatNumber(text.substr(at, end - at));
        ++count;
        at = end;
    }
    return count;
}
