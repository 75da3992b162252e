// The pixel-run decoder's parameter texts: what is accepted, what is refused, and the
// run-header layout each accepted text gives.
#include "coder/DiffRLEparameters.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

// Builds parameter texts, has CDiffRLEparameters read them and checks the entries and the
// run-header layout that come out. One parameterized suite holds texts that must be accepted,
// another those that must be refused, and both use generated lists to land exactly on a limit. The
// single tests look closer at option fields, row and column offsets, motion limits and the bytes
// of a set-position header. A case's name becomes part of its test name, so it must be unique in
// its suite and hold only letters and digits.
std::string Linear(int count)
{
    std::string list;
    // The comma goes in front of every entry but the first: a count of 3 gives 0:-1,0:-2,0:-3.
    for (int i = 1; i <= count; ++i)
        list += (i > 1 ? ",0:-" : "0:-") + std::to_string(i);
    return list;
}

struct tLayoutCase {
    const char* name;
    std::string text;
    size_t entries;
    uint16_t mask;
    uint16_t shift;
    uint16_t limit;
    std::vector<int32_t> kinds;
};

// GoogleTest finds this overload by argument type and prints the name instead of the raw bytes of
// the case.
void PrintTo(const tLayoutCase& c, std::ostream* os)
{
    *os << c.name;
}

class DrdParamsLayout : public testing::TestWithParam<tLayoutCase> {};

TEST_P(DrdParamsLayout, GivesTheHeaderLayout)
{
    const tLayoutCase& c = GetParam();
    CDiffRLEparameters p;
    // Stops here on a refusal, since the fields below would then say nothing about the text.
    ASSERT_TRUE(p.ReadParameters(c.text)) << c.text;
    EXPECT_EQ(p.entries.size(), c.entries);
    EXPECT_EQ(p.indexMask, c.mask);
    EXPECT_EQ(p.headerShift, c.shift);
    EXPECT_EQ(p.inlineLimit, c.limit);
    // An empty list means the kinds are not compared, which spares the generated lists 64 equal
    // values.
    if (!c.kinds.empty()) {
        std::vector<int32_t> kinds;
        for (const auto& e : p.entries)
            kinds.push_back(e.kind);
        EXPECT_EQ(kinds, c.kinds);
    }
    // Entries that come from options are numbered too, so an entry's index is its place in the
    // whole table, not in the written list.
    for (size_t i = 0; i < p.entries.size(); ++i)
        EXPECT_EQ(p.entries[i].entryIndex, i);
}

// The numbers follow from the entry count. Five entries need three index bits, so the mask is 7
// and the shift is 4, one more than the bits. The limit is what remains above the shift: 256 >> 4
// = 16 in modes 1 and 3, and 65536 >> 4 = 4096 in mode 2. A single entry still takes one bit,
// giving mask 1 and shift 2.
INSTANTIATE_TEST_SUITE_P(
    Cases, DrdParamsLayout,
    testing::Values(tLayoutCase{"OneEntryMode1", "41(0:-1)", 1, 1, 2, 64, {1}},
                    tLayoutCase{"OneEntryMode2", "42(0:-1)", 1, 1, 2, 16384, {1}},
                    tLayoutCase{"OneEntryMode3", "43(0:-1)", 1, 1, 2, 64, {1}},
                    tLayoutCase{"ThreeEntriesMode1", "41(0:-1,1:0,0:-h)", 3, 3, 3, 32, {1, 1, 2}},
                    tLayoutCase{"ThreeEntriesMode2", "42(0:-1,1:0,0:-h)", 3, 3, 3, 8192, {1, 1, 2}},
                    tLayoutCase{"ThreeEntriesMode3", "43(0:-1,1:0,0:-h)", 3, 3, 3, 32, {1, 1, 2}},
                    tLayoutCase{"SixtyFourMode1", "41(" + Linear(64) + ")", 64, 63, 7, 2, {}},
                    tLayoutCase{"SixtyFourMode2", "42(" + Linear(64) + ")", 64, 63, 7, 512, {}},
                    tLayoutCase{"SixtyFourMode3", "43(" + Linear(64) + ")", 64, 63, 7, 2, {}},
                    tLayoutCase{"SetPositionComesFirst", "41[S](0:-1)", 2, 1, 2, 64, {16, 1}},
                    tLayoutCase{"MotionListBeforeFirstMotionEntry", "42[S][C5][Mfast,8](0:-1,1:m3,2:m2)", 5, 7, 4,
                                4096, {16, 1, 4, 8, 8}},
                    tLayoutCase{"FiveEntriesNeedThreeBits", "41(0:-1,0:-2,0:-3,0:-4,0:-5)", 5, 7, 4, 16, {}}),
    [](const testing::TestParamInfo<tLayoutCase>& info) { return std::string(info.param.name); });

// Seven entries are written but nine result: [S] takes index 0, and the motion list is put in at
// index 2, just before 1:m3. Everything after them moves up, so 0:2h-1, third from last but one in
// the text, is entry 5.
TEST(DrdParams, ReadsEntriesAndOptions)
{
    CDiffRLEparameters p;
    ASSERT_TRUE(p.ReadParameters("42[S][C5][Mfast,8](0:-1,1:m3,2:m2,0:2h-1,3:h,0:-h,0:-3h+2)"));
    EXPECT_EQ(p.type, 4);
    EXPECT_EQ(p.runLengthMode, 2);
    EXPECT_TRUE(p.setPosition);
    EXPECT_EQ(p.setPositionEntry, 0);
    EXPECT_EQ(p.numberOption, 5);
    EXPECT_EQ(p.motionListEntry, 2);
    EXPECT_EQ(p.motionEntry[1], 3);
    EXPECT_EQ(p.motionEntry[2], 4);
    // A reference without a motion entry holds -1.
    EXPECT_EQ(p.motionEntry[0], -1);
    // The three maxima are independent: the count 3 comes from 1:m3, the motion reference 2 from
    // 2:m2 and the overall reference 3 from 3:h.
    EXPECT_EQ(p.highestMotionVectorCount, 3);
    EXPECT_EQ(p.highestMotionReference, 2);
    EXPECT_EQ(p.highestReference, 3);
    EXPECT_EQ(p.entries[3].motionVectorLimit, 3);
    EXPECT_EQ(p.text, "42[S][C5][Mfast,8](0:-1,1:m3,2:m2,0:2h-1,3:h,0:-h,0:-3h+2)");

    p.ComputeLinearOffsets(320);
    // The offset is dy * width + dx. At width 320, 2h-1 gives 2 * 320 - 1 = 639 and -3h+2 gives
    // -960 + 2 = -958.
    struct {
        size_t entry;
        int reference;
        int64_t dy, dx, offset;
    } const rows[] = {{5, 0, 2, -1, 639}, {6, 3, 1, 0, 320}, {7, 0, -1, 0, -320}, {8, 0, -3, 2, -958}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.entry);
        EXPECT_EQ(p.entries[r.entry].kind, KX_OFFSET_ROWS_COLUMNS);
        EXPECT_EQ(p.entries[r.entry].reference, r.reference);
        EXPECT_EQ(p.entries[r.entry].dy, r.dy);
        EXPECT_EQ(p.entries[r.entry].dx, r.dx);
        EXPECT_EQ(p.entries[r.entry].offset, r.offset);
    }
    EXPECT_EQ(p.entries[1].offset, -1);
}

TEST(DrdParams, StoresAsManyFramesAsTheHighestReference)
{
    CDiffRLEparameters p;
    ASSERT_TRUE(p.ReadParameters("41(0:-1)"));
    // A text that names only reference 0 still yields 1. The second read uses the same object, so
    // it must replace what the first one left.
    EXPECT_EQ(p.highestReference, 1);
    ASSERT_TRUE(p.ReadParameters("41(0:-1,9:0)"));
    EXPECT_EQ(p.highestReference, 9);
}

struct tRefuseCase {
    const char* name;
    std::string text;
};

void PrintTo(const tRefuseCase& c, std::ostream* os)
{
    *os << c.name;
}

class DrdParamsRefused : public testing::TestWithParam<tRefuseCase> {};

TEST_P(DrdParamsRefused, IsRefused)
{
    CDiffRLEparameters p;
    EXPECT_FALSE(p.ReadParameters(GetParam().text)) << GetParam().text;
}

// 15 linear entries, the motion list and one motion entry make 17 entries: five index
// bits, a shift of 6, and in mode 1 a one-byte header reaches 3 above the shift.
std::string Motion17(const char* motion)
{
    return "41(" + Linear(15) + "," + motion + ")";
}

// The motion cases sit one step past a limit. In the mode 2 text, 62 linear entries, the list and
// one motion entry make 64, so the shift is 7 and m2 is refused while m1 passes. The motion limit
// there is thus far below the inline limit of 512. Entries added by options count towards the
// maximum of 64.
INSTANTIATE_TEST_SUITE_P(
    Cases, DrdParamsRefused,
    testing::Values(tRefuseCase{"TypeFive", "51(0:1)"}, tRefuseCase{"ModeFour", "44(0:1)"},
                    tRefuseCase{"ModeZero", "40(0:1)"}, tRefuseCase{"UnknownOption", "41[X](0:1)"},
                    tRefuseCase{"Empty", ""}, tRefuseCase{"TypeOnly", "4"}, tRefuseCase{"NoList", "41"},
                    tRefuseCase{"ListNotClosed", "41(0:-1"}, tRefuseCase{"EmptyList", "41()"},
                    tRefuseCase{"EmptyEntry", "41(0:-1,)"}, tRefuseCase{"NoOffset", "41(0:)"},
                    tRefuseCase{"ReferenceNotDigit", "41(a:1)"}, tRefuseCase{"NoColon", "41(0-1)"},
                    tRefuseCase{"TrailingLetters", "41(0:1x)"}, tRefuseCase{"MotionWithoutLimit", "41(1:m)"},
                    tRefuseCase{"MotionLimitTwoDigits", "41(1:m10)"}, tRefuseCase{"ColumnsNotNumber", "41(0:hx)"},
                    tRefuseCase{"TextAfterList", "41(0:1)x"}, tRefuseCase{"SixtyFiveEntries", "41(" + Linear(65) + ")"},
                    tRefuseCase{"SetPositionMakesSixtyFive", "41[S](" + Linear(64) + ")"},
                    tRefuseCase{"NumberOptionWithoutNumber", "41[C](0:1)"},
                    tRefuseCase{"OptionNotClosed", "41[S(0:1)"},
                    tRefuseCase{"MotionCountBeyondHeader", Motion17("1:m4")},
                    tRefuseCase{"MotionReferenceBeyondHeader", Motion17("4:m1")},
                    tRefuseCase{"MotionCountBeyondModeTwoHeader", "42(" + Linear(62) + ",1:m2)"}),
    [](const testing::TestParamInfo<tRefuseCase>& info) { return std::string(info.param.name); });

TEST(DrdParams, MotionCountsAtTheHeaderLimitAreAccepted)
{
    CDiffRLEparameters p;
    EXPECT_TRUE(p.ReadParameters(Motion17("1:m3")));
    EXPECT_TRUE(p.ReadParameters(Motion17("3:m1")));
    EXPECT_TRUE(p.ReadParameters("42(" + Linear(62) + ",1:m1)"));
}

// Golden bytes of the set-position writer: entry 0, shift 2 under 41[S](0:-1).
TEST(DrdParams, WritesSetPositionHeaders)
{
    CDiffRLEparameters p;
    ASSERT_TRUE(p.ReadParameters("41[S](0:-1)"));
    uint8_t out[4] = {};
    size_t written = 0;
    // The results tell three outcomes apart: 1 is written, 0 is too little room and 2 is an offset
    // that cannot be coded.
    EXPECT_EQ(WriteSetPosOffset(p, 0, out, 1, written), 1);
    EXPECT_EQ(written, 1u);
    EXPECT_EQ(out[0], 0x01);
    EXPECT_EQ(WriteSetPosOffset(p, 0x123456, out, 4, written), 1);
    EXPECT_EQ(written, 4u);
    // The first byte is 1 shifted up by 2 with the low bit set, 0x05, and the offset follows in
    // three bytes, lowest first.
    EXPECT_EQ((std::vector<uint8_t>(out, out + 4)), (std::vector<uint8_t>{0x05, 0x56, 0x34, 0x12}));
    EXPECT_EQ(WriteSetPosOffset(p, 8388607, out, 4, written), 1);
    // 8388607 is 2^23 - 1, the largest offset accepted; one more is refused even with enough room.
    EXPECT_EQ(WriteSetPosOffset(p, 8388608, out, 4, written), 2);
    EXPECT_EQ(WriteSetPosOffset(p, 7, out, 3, written), 0);
    EXPECT_EQ(WriteSetPosOffset(p, 0, out, 0, written), 0);

    CDiffRLEparameters without;
    ASSERT_TRUE(without.ReadParameters("41(0:-1)"));
    // Without [S] there is no entry to write the header with, so the result is 2 although four
    // bytes are free.
    EXPECT_EQ(WriteSetPosOffset(without, 7, out, 4, written), 2);
}

} // namespace
