/*
 * Parses a method string such as 43[S](0:-1,0:-1h,1:m3) into the entry list and the bit layout of
 * the run headers. ReadParameters runs the steps in a fixed order: type and mode, options, offset
 * list, then ComputeLayout, which needs the final number of entries. An entry's place in the list
 * is the number run headers use for it, so the order of insertion is part of the stream format.
 * Rows-and-columns entries have no usable offset until ComputeLinearOffsets is called with the
 * frame width.
 */
#include "coder/DiffRLEparameters.h"

#include "log/KXLog.h"

#include <algorithm>
#include <climits>

namespace {

// Returns false in every case, so a parser can log and fail in one statement. The text is printed
// with an explicit length because a string_view need not end in a null.
bool Refuse(std::string_view text, const char* why)
{
    KXLogLine(LOG_LEVEL_ERROR, "CCoderStageDecDiff : parameters '%.*s' refused: %s", static_cast<int>(text.size()),
              text.data(), why);
    return false;
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// An optional sign and decimal digits from the front of text, saturated to 32 bits (no
// usable offset comes near that). Reports whether any digit was there and the sign seen.
struct tSignedNumber {
    int64_t value = 0;
    bool digits = false;
    bool negative = false;
};

// Removes what it reads from text, even a sign without digits, which ReadEntry needs for "-h".
// Capping after each digit keeps the 64-bit product from overflowing, however long the number is.
tSignedNumber TakeNumber(std::string_view& text)
{
    tSignedNumber n;
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
        n.negative = text[0] == '-';
        text.remove_prefix(1);
    }
    while (!text.empty() && IsDigit(text[0])) {
        n.digits = true;
        n.value = std::min<int64_t>(n.value * 10 + (text[0] - '0'), INT32_MAX);
        text.remove_prefix(1);
    }
    if (n.negative)
        n.value = -n.value;
    return n;
}

// The length of the bracketed group at the front of text, counting nested "[" "]";
// 0 when it does not close.
size_t GroupLength(std::string_view text)
{
    // For "[M[a]]x" the depth goes 1, 2, 1, 0 and the result is 6, the outer brackets included.
    int depth = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '[')
            ++depth;
        else if (text[i] == ']' && --depth == 0)
            return i + 1;
    }
    return 0;
}

} // namespace

// Clears the record first, so parameters must not be a view of this record's own text.
bool CDiffRLEparameters::ReadParameters(std::string_view parameters)
{
    *this = CDiffRLEparameters{};
    text.assign(parameters);
    std::string_view rest = parameters;
    if (rest.empty() || rest[0] != '4')
        return Refuse(parameters, "only type 4 is known");
    type = 4;
    rest.remove_prefix(1);
    if (rest.empty() || rest[0] < '1' || rest[0] > '3')
        return Refuse(parameters, "the run-length mode must be 1, 2 or 3");
    runLengthMode = rest[0] - '0';
    rest.remove_prefix(1);
    if (!ReadOptions(rest))
        return false;
    // Added before the offset list is read, which is what makes its entry number 0.
    if (setPosition) {
        tKXoffsetInfo entry;
        entry.kind = KX_OFFSET_SET_POSITION;
        setPositionEntry = 0;
        entries.push_back(entry);
    }
    if (!ReadOffsetList(rest))
        return false;
    if (!rest.empty())
        return Refuse(parameters, "text after the offset list");
    ComputeLayout();
    // Vector numbers and references share the first header byte with the index, so many entries
    // leave little room. Twenty entries take 5 index bits, which in mode 1 leaves a largest value
    // of 3, and a list with 1:m4 is refused.
    if (motionListEntry >= 0 &&
        (LargestInlineValue() < highestMotionVectorCount || LargestInlineValue() < highestMotionReference))
        return Refuse(parameters, "the run header cannot name every motion vector and reference");
    return true;
}

// Accepts any text and stores nothing, so an [M] option has no effect on decoding.
bool CDiffRLEparameters::readMotionEstimationParameters(std::string_view)
{
    return true;
}

bool CDiffRLEparameters::ReadOptions(std::string_view& rest)
{
    while (!rest.empty() && rest[0] == '[') {
        const size_t length = GroupLength(rest);
        if (length == 0)
            return Refuse(text, "an option does not close");
        // Drops the outer brackets; nested ones stay part of the option.
        std::string_view option = rest.substr(1, length - 2);
        rest.remove_prefix(length);
        if (option == "S") {
            setPosition = true;
        } else if (!option.empty() && option[0] == 'C') {
            option.remove_prefix(1);
            const tSignedNumber n = TakeNumber(option);
            // Text left after the digits refuses the option as well, and a repeated [C] replaces
            // the earlier number.
            if (!n.digits || !option.empty())
                return Refuse(text, "[C] needs a number");
            numberOption = static_cast<int32_t>(n.value);
        } else if (!option.empty() && option[0] == 'M') {
            if (!readMotionEstimationParameters(option.substr(1)))
                return Refuse(text, "motion estimation options");
        } else {
            return Refuse(text, "unknown option");
        }
    }
    return true;
}

bool CDiffRLEparameters::ReadOffsetList(std::string_view& rest)
{
    if (rest.empty() || rest[0] != '(')
        return Refuse(text, "no offset list");
    const size_t close = rest.find(')');
    if (close == std::string_view::npos)
        return Refuse(text, "the offset list does not close");
    std::string_view list = rest.substr(1, close - 1);
    rest.remove_prefix(close + 1);
    for (;;) {
        const size_t comma = list.find(',');
        const std::string_view item = list.substr(0, comma);
        // An empty list or a trailing comma gives an empty item and is refused here, so a list
        // that passes has at least one entry. The single digit keeps the reference within the ten
        // slots of motionEntry.
        if (item.size() < 3 || !IsDigit(item[0]) || item[1] != ':')
            return Refuse(text, "an offset entry is not <reference>:<offset>");
        if (!ReadEntry(item.substr(2), item[0] - '0'))
            return false;
        if (comma == std::string_view::npos)
            break;
        list.remove_prefix(comma + 1);
    }
    return true;
}

// Relies on the caller's length check for a spec of at least one character.
bool CDiffRLEparameters::ReadEntry(std::string_view spec, int32_t reference)
{
    tKXoffsetInfo entry;
    entry.reference = reference;
    if (spec[0] == 'm') {
        if (spec.size() != 2 || !IsDigit(spec[1]))
            return Refuse(text, "a motion entry is m and one digit");
        // The first motion entry brings the shared motion-list entry with it, placed just before
        // it. That one takes an entry number too: in (0:-1,1:m3) the list is entry 1 and the
        // vectors are entry 2.
        if (motionListEntry < 0) {
            tKXoffsetInfo list;
            list.kind = KX_OFFSET_MOTION_LIST;
            motionListEntry = static_cast<int32_t>(entries.size());
            entries.push_back(list);
        }
        entry.kind = KX_OFFSET_MOTION_VECTORS;
        entry.motionVectorLimit = spec[1] - '0';
        highestMotionVectorCount = std::max(highestMotionVectorCount, entry.motionVectorLimit);
        highestMotionReference = std::max(highestMotionReference, reference);
        // This is the index the push at the end will give, so nothing may be added to entries in
        // between.
        motionEntry[reference] = static_cast<int32_t>(entries.size());
    } else {
        std::string_view rest = spec;
        const tSignedNumber first = TakeNumber(rest);
        if (!rest.empty() && rest[0] == 'h') {
            rest.remove_prefix(1);
            entry.kind = KX_OFFSET_ROWS_COLUMNS;
            // A bare "h" means one row down and "-h" one row up, while "-2h3" gives dy -2 and dx
            // 3.
            entry.dy = first.digits ? first.value : (first.negative ? -1 : 1);
            if (!rest.empty()) {
                const tSignedNumber dx = TakeNumber(rest);
                if (!dx.digits || !rest.empty())
                    return Refuse(text, "the columns after h are not a number");
                entry.dx = dx.value;
            }
        } else {
            if (!first.digits || !rest.empty())
                return Refuse(text, "an offset is not a number, rows h columns, or m");
            entry.kind = KX_OFFSET_LINEAR;
            entry.offset = first.value;
        }
    }
    // With at most 64 entries the index takes six bits, which with the flag bit leaves one bit of
    // the first byte for a value.
    if (entries.size() >= KX_DIFF_MAX_ENTRIES)
        return Refuse(text, "more than 64 offset entries");
    highestReference = std::max(highestReference, reference);
    entries.push_back(entry);
    return true;
}

void CDiffRLEparameters::ComputeLayout()
{
    const size_t count = entries.size();
    uint16_t bits = 1;
    // Finds the fewest bits, at least one, that can hold the highest entry number. The subtraction
    // needs a list that is not empty, which ReadOffsetList ensures.
    while ((size_t{1} << bits) - 1 < count - 1)
        ++bits;
    for (size_t i = 0; i < count; ++i)
        entries[i].entryIndex = static_cast<uint16_t>(i);
    indexMask = static_cast<uint16_t>((1u << bits) - 1);
    headerShift = static_cast<uint16_t>(1 + bits);
    // Five entries take 3 index bits, so the mask is 7 and the shift 4. That leaves a limit of 16
    // in modes 1 and 3, and 4096 in mode 2, whose length field spans two bytes.
    inlineLimit = static_cast<uint16_t>(1u << ((runLengthMode == 2 ? 16 : 8) - headerShift));
}

int32_t CDiffRLEparameters::LargestInlineValue() const
{
    // Mode 2 counts its limit over 16 bits, but these values sit in the first byte alone. With
    // shift 4, 4095 >> 8 gives 15, the same as in the other modes.
    return runLengthMode == 2 ? (inlineLimit - 1) >> 8 : inlineLimit - 1;
}

// Works from dy and dx each time, so it can be repeated for a new width. Two rows up and three
// columns right in a frame 100 wide give -2 * 100 + 3 = -197.
void CDiffRLEparameters::ComputeLinearOffsets(int64_t fullWidth)
{
    for (tKXoffsetInfo& entry : entries)
        if (entry.kind == KX_OFFSET_ROWS_COLUMNS)
            entry.offset = entry.dy * fullWidth + entry.dx;
}

int WriteSetPosOffset(const CDiffRLEparameters& params, uint32_t position, uint8_t* out, size_t room,
                      size_t& written)
{
    // Set first, so the results 0 and 2 report no bytes.
    written = 0;
    if (params.setPositionEntry < 0 || position > 8388607)
        return 2;
    const uint8_t low = static_cast<uint8_t>(params.setPositionEntry << 1 | 1);
    if (position == 0) {
        if (room < 1)
            return 0;
        out[0] = low;
        written = 1;
        return 1;
    }
    if (room < 4)
        return 0;
    // Puts a 1 in the field above the index, which tells ReadRunHeader to read three more bytes.
    // With entry 0 and headerShift 3, position 10000 is written as 09 10 27 00 in hex.
    out[0] = static_cast<uint8_t>(1u << params.headerShift | low);
    out[1] = static_cast<uint8_t>(position);
    out[2] = static_cast<uint8_t>(position >> 8);
    out[3] = static_cast<uint8_t>(position >> 16);
    written = 4;
    return 1;
}
