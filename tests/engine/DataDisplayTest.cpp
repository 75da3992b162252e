// HUD data: the engine client's setup and update handlers, the item store the panels read
// (order, types, freezing, final values), the application's own items and the time text.
#include "EngineClientHarness.h"
#include "HexBytes.h"
#include "LogCapture.h"
#include "engine/KXPacketGame.h"
#include "engine/ManualHUDValues.h"
#include "support/FakeClock.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

using kxtest::ByteVector;
using kxtest::TestEngineClient;

namespace {

// Plain rounding behaves like adding 250 ms before cutting to seconds: 749 gives 0 and 750 gives
// 1. Rounding up behaves like adding 749 ms: 250 gives 0 and 251 gives 1. Minutes run on past 59,
// so 3725 seconds read 62:05. The largest input must not wrap while being rounded: 4294967295 ms
// are 71582 minutes and 47.295 seconds, which round up to 48.
TEST(DataDisplay, TimeAsString)
{
    struct {
        uint32_t ms;
        bool roundUp;
        const char* text;
    } const cases[] = {
        {59500, false, "00:59"}, {59500, true, "01:00"},      {3725000, false, "62:05"},
        {0, false, "00:00"},     {749, false, "00:00"},       {750, false, "00:01"},
        {251, true, "00:01"},    {250, true, "00:00"},        {0xFFFFFFFF, true, "71582:48"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CKXDataDisplay::TimeAsString(c.ms, c.roundUp), c.text) << c.ms << (c.roundUp ? " up" : "");
    EXPECT_EQ(CKXDataDisplay::UintAsString(0), "0");
    EXPECT_EQ(CKXDataDisplay::UintAsString(4294967295u), "4294967295");
}

// The index is signed here but travels as one byte, so -126 arrives as 256 - 126 = 130.
ByteVector HudSetup(int8_t player, int8_t index, uint8_t type, const std::string& title)
{
    return malloctKXPacketDataDisplaySetup(player, index, type, title);
}

// Builds an update that carries a number. In the cases below, flag value 1 removes the item and 2
// makes it final.
ByteVector Update(uint8_t player, uint8_t index, uint8_t flags, uint32_t value)
{
    ByteVector payload;
    ByteWriter writer(payload);
    KXWritePacketDataDisplayUpdate(writer, player, index, flags, value);
    return payload;
}

// Builds an update that carries text, for string items. The head has the same size as that of a
// numeric update, with the text's length where the number would be.
ByteVector Text(uint8_t player, uint8_t index, uint8_t flags, const std::string& text)
{
    ByteVector payload;
    ByteWriter writer(payload);
    KXWritePacketDataDisplayText(writer, player, index, flags, text);
    return payload;
}

// One HUD packet and what the handler answers.
struct tHudStep {
    uint16_t type;
    ByteVector payload;
    // 1 when the handler accepted the packet, 0 when it refused it.
    int result;
};

// Player 0's items as "index:label|type|text|value|final".
std::vector<std::string> Describe(const tDataDisplayItems& items)
{
    std::vector<std::string> out;
    // The map iterates in ascending server index, so the expected lists are written in that order
    // whatever the order of the setups.
    for (const auto& [key, item] : items)
        out.push_back(std::to_string(key.get()) + ":" + item.label + "|" + std::to_string(item.type) + "|" +
                      item.textValue + "|" + std::to_string(item.value) + "|" + (item.finalised ? "F" : "-"));
    return out;
}

struct tHudCase {
    const char* name;
    std::vector<tHudStep> steps;
    std::vector<std::string> items; // player 0 afterwards
    // Text that must appear in the log, or null to leave the log unchecked.
    const char* logged;
};

// Lets GoogleTest name a failing case by its title instead of dumping the bytes of the struct.
void PrintTo(const tHudCase& c, std::ostream* os)
{
    *os << c.name;
}

constexpr uint16_t S = KX_PACKET_DATA_DISPLAY_SETUP;
constexpr uint16_t U = KX_PACKET_DATA_DISPLAY_UPDATE;

class HudPackets : public testing::TestWithParam<tHudCase> {};

TEST_P(HudPackets, SetupAndUpdate)
{
    const tHudCase& c = GetParam();
    // Capturing starts before the client exists, so messages from all of the steps are seen.
    LogCapture log;
    kxtest::FakeClock clock(5000);
    TestEngineClient client;
    client.SetTimeProvider(&clock);
    // The steps share one client, so each packet meets the items left by those before it.
    for (size_t i = 0; i < c.steps.size(); ++i)
        EXPECT_EQ(client.Deliver(nullptr, c.steps[i].type, c.steps[i].payload), c.steps[i].result) << "step " << i;
    // Compared after refused packets too, which shows that a refusal leaves the existing items
    // unchanged.
    EXPECT_EQ(Describe(client.GetReceivedHUDItems(0)), c.items);
    if (c.logged) {
        EXPECT_TRUE(log.Contains(c.logged)) << c.logged;
    }
}

// A final item ignores new values but can still be removed, and a new setup starts it afresh. A
// setup head is player, index, type and title length, 4 bytes; an update head is player, index,
// flags and a 4-byte number, 7 bytes. The broken payloads stop short of their head or claim more
// text than follows. In TextRunsPastThePayload the final flag is set as well, yet the refused
// packet neither changes "Al" nor makes the item final.
INSTANTIATE_TEST_SUITE_P(
    Items, HudPackets,
    testing::Values(
        tHudCase{"StringItem",
                 {{S, HudSetup(0, 0, 0, "Name"), 1}, {U, Text(0, 0, 0, "Bob"), 1}},
                 {"0:Name|0|Bob|0|-"},
                 nullptr},
        tHudCase{"TimeAndIntegerTakeTheValue",
                 {{S, HudSetup(0, 1, 2, "Time Left"), 1},
                  {S, HudSetup(0, 2, 3, "Score"), 1},
                  {U, Update(0, 1, 0, 90000), 1},
                  {U, Update(0, 2, 0, 42), 1}},
                 {"1:Time Left|2||90000|-", "2:Score|3||42|-"},
                 nullptr},
        tHudCase{"AFinalItemKeepsItsValue",
                 {{S, HudSetup(0, 1, 3, "Score"), 1}, {U, Update(0, 1, 2, 7), 1}, {U, Update(0, 1, 0, 8), 1}},
                 {"1:Score|3||7|F"},
                 nullptr},
        tHudCase{"AFinalItemIsStillRemoved",
                 {{S, HudSetup(0, 1, 3, "Score"), 1}, {U, Update(0, 1, 2, 7), 1}, {U, Update(0, 1, 1, 0), 1}},
                 {},
                 nullptr},
        tHudCase{"ASetupStartsAnItemAgain",
                 {{S, HudSetup(0, 1, 3, "Score"), 1}, {U, Update(0, 1, 2, 7), 1}, {S, HudSetup(0, 1, 3, "Points"), 1}},
                 {"1:Points|3||0|-"},
                 nullptr},
        tHudCase{"ImageItemsTakeNoValue",
                 {{S, HudSetup(0, 4, 128, "Rank"), 1}, {U, Update(0, 4, 0, 3), 1}},
                 {"4:Rank|128||0|-"},
                 nullptr},
        tHudCase{"ALongTitleIsKept",
                 {{S, HudSetup(0, 0, 0, std::string(200, 't')), 1}},
                 {"0:" + std::string(200, 't') + "|0||0|-"},
                 nullptr},
        tHudCase{"UnknownPlayer",
                 {{S, HudSetup(0, 0, 3, "Score"), 1}, {U, Update(3, 0, 0, 1), 0}},
                 {"0:Score|3||0|-"},
                 "CKXEngineClient::ProcessReceiveDataDisplayUpdate(): Unknown player 3"},
        tHudCase{"UnknownItem",
                 {{S, HudSetup(0, 0, 3, "Score"), 1}, {U, Update(0, 9, 0, 1), 0}},
                 {"0:Score|3||0|-"},
                 "CKXEngineClient::ProcessReceiveDataDisplayUpdate(): Unknown item index 9 for player 0"},
        tHudCase{"HighIndexesReachTheirItem",
                 {{S, HudSetup(0, -126, 3, "High"), 1}, {U, Update(0, 130, 0, 5), 1}},
                 {"130:High|3||5|-"},
                 nullptr},
        tHudCase{"SetupShorterThanItsHead",
                 {{S, Hex("00 00 03"), 0}},
                 {},
                 "KX_PACKET_DATA_DISPLAY_SETUP payload of 3 bytes is too short"},
        tHudCase{"TitleRunsPastThePayload",
                 {{S, Hex("00 00 00 05 41 42"), 0}},
                 {},
                 "KX_PACKET_DATA_DISPLAY_SETUP title of 5 bytes runs past the payload"},
        tHudCase{"UpdateShorterThanItsHead",
                 {{S, HudSetup(0, 0, 3, "Score"), 1}, {U, Hex("00 00 00 07 00 00"), 0}},
                 {"0:Score|3||0|-"},
                 "KX_PACKET_DATA_DISPLAY_UPDATE payload of 6 bytes is too short"},
        tHudCase{"TextRunsPastThePayload",
                 {{S, HudSetup(0, 0, 0, "Name"), 1}, {U, Text(0, 0, 0, "Al"), 1}, {U, Hex("00 00 02 09 00 00 00 41"), 0}},
                 {"0:Name|0|Al|0|-"},
                 "KX_PACKET_DATA_DISPLAY_UPDATE text of 9 bytes runs past the payload"},
        tHudCase{"EmptyPayloads",
                 {{S, ByteVector(), 0}, {U, ByteVector(), 0}},
                 {},
                 nullptr}),
    [](const testing::TestParamInfo<tHudCase>& info) { return std::string(info.param.name); });

TEST(HudPackets, AnUpdateStampsTheEngineClock)
{
    // Declared before the client, which keeps using it, so that it is destroyed after the client.
    kxtest::FakeClock clock(7777);
    TestEngineClient client;
    client.SetTimeProvider(&clock);
    client.Deliver(nullptr, S, HudSetup(1, 0, 1, "Up"));
    client.Deliver(nullptr, U, Update(1, 0, 0, 100));
    // The item carries the time of the client's clock, not a time from the packet.
    EXPECT_EQ(client.GetReceivedHUDItems(1).at(HUDItemIndexOnServer(0)).lastUpdateTime, 7777u);
}

TEST(HudPackets, ThePictureCarriesTheItemsToTheTargetPerPlayer)
{
    // The target has to outlive the client that is pointed at it, hence the order of these two
    // declarations.
    kxtest::RecordingVideoTarget video;
    TestEngineClient client;
    client.SetVideoTarget(&video);
    // Deliver only fills the client's own item store. The setups arrive as 5, 2, 9 to show that
    // arrival order does not decide the screen order.
    client.Deliver(nullptr, S, HudSetup(0, 5, 3, "Five"));
    client.Deliver(nullptr, S, HudSetup(0, 2, 3, "Two"));
    client.Deliver(nullptr, S, HudSetup(0, 9, 3, "Nine"));
    client.Deliver(nullptr, S, HudSetup(1, 0, 0, "Other"));
    EXPECT_EQ(video.FindDataDisplay(0), nullptr) << "nothing reaches the target before a picture";
    // This is the step that brings the received items to the target, with a separate display for
    // each player.
    client.SyncHUDDataWithDisplay();
    // The reference is kept across the second sync, which must update this same display rather
    // than replace it.
    CKXDataDisplay& shown = video.GetDataDisplay(0);
    ASSERT_EQ(shown.GetDataDisplayCount(), 3);
    // On screen in ascending server order.
    EXPECT_EQ(shown.GetDataDisplayItemLabel(HUDItemIndexOnScreen(0)), "Two");
    EXPECT_EQ(shown.GetDataDisplayItemLabel(HUDItemIndexOnScreen(1)), "Five");
    EXPECT_EQ(shown.GetDataDisplayItemLabel(HUDItemIndexOnScreen(2)), "Nine");
    ASSERT_NE(video.FindDataDisplay(1), nullptr);
    // Player 1's single item must not be mixed in with the three of player 0.
    EXPECT_EQ(video.FindDataDisplay(1)->GetDataDisplayCount(), 1);
    // A removed item leaves the target with the next sync.
    client.Deliver(nullptr, U, Update(0, 5, KX_DATA_DISPLAY_REMOVE, 0));
    // The removal changed only the client's store; the sync drops item 5 from the display and
    // leaves 2 and 9.
    client.SyncHUDDataWithDisplay();
    EXPECT_EQ(shown.GetDataDisplayCount(), 2);
}

TEST(HudPackets, TheTestCardMakesTwoItems)
{
    kxtest::RecordingVideoTarget video;
    TestEngineClient client;
    client.SetVideoTarget(&video);
    // The test items reach the target without a separate sync call from the test.
    client.fakeHUDData();
    CKXDataDisplay& shown = video.GetDataDisplay(0);
    ASSERT_EQ(shown.GetDataDisplayCount(), 2);
    EXPECT_EQ(shown.GetDataDisplayItemLabel(HUDItemIndexOnScreen(0)), "Time Left");
    EXPECT_EQ(shown.GetDataDisplayItemType(HUDItemIndexOnScreen(0)), DATA_DISPLAY_ITEM_TIME_DOWN);
    EXPECT_EQ(shown.GetDataDisplayItemLabel(HUDItemIndexOnScreen(1)), "Thugs");
    EXPECT_EQ(shown.GetDataDisplayItemType(HUDItemIndexOnScreen(1)), DATA_DISPLAY_ITEM_INTEGER);
}

// Leaves the text and the update time at their defaults; a test that needs text sets it
// afterwards.
tDataDisplayItem Item(const std::string& label, int32_t type, uint32_t value, bool finalised = false)
{
    tDataDisplayItem item;
    item.label = label;
    item.type = type;
    item.value = value;
    item.finalised = finalised;
    return item;
}

// Takes plain integers as server indexes. A repeated index would overwrite the earlier item.
tDataDisplayItems Items(std::initializer_list<std::pair<int, tDataDisplayItem>> list)
{
    tDataDisplayItems items;
    for (const auto& [key, item] : list)
        items[HUDItemIndexOnServer(key)] = item;
    return items;
}

TEST(DataDisplayStore, GettersByScreenIndex)
{
    LogCapture log;
    CKXDataDisplay display;
    tDataDisplayItem text = Item("Name", DATA_DISPLAY_ITEM_STRING, 0);
    text.textValue = "Bob";
    // Server indexes 1 to 4 become screen indexes 0 to 3, which is what the constants below refer
    // to.
    display.UpdateDataDisplayItems(
        Items({{1, Item("Time", DATA_DISPLAY_ITEM_TIME_UP, 1500)}, {2, Item("Score", DATA_DISPLAY_ITEM_INTEGER, 12)},
               {3, text}, {4, Item("Rank", DATA_DISPLAY_ITEM_IMAGE, 2, true)}}));
    // Two of these are out of range on purpose: 4 is one past the last item, and -1 lies before
    // the first.
    const HUDItemIndexOnScreen time(0), score(1), name(2), rank(3), past(4), negative(-1);
    EXPECT_EQ(display.GetDataDisplayItemAsTime(time), 1500u);
    EXPECT_EQ(display.GetDataDisplayItemAsUInt(score), 12u);
    EXPECT_EQ(display.GetDataDisplayItemAsString(name), "Bob");
    EXPECT_EQ(display.GetDataDisplayItemAsUInt(rank), 2u);
    EXPECT_TRUE(display.IsDataDisplayItemFinalised(rank));
    EXPECT_FALSE(display.IsDataDisplayItemFinalised(score));

    // Asking for the wrong type returns a marker and logs the reason: 0xFFFFFFFF from the numeric
    // getters, an empty string from the text getter. A caller cannot tell the numeric marker from
    // a real value of 0xFFFFFFFF.
    EXPECT_EQ(display.GetDataDisplayItemAsUInt(name), 0xFFFFFFFFu);
    EXPECT_TRUE(log.Contains("CKXDataDisplay::GetDataDisplayItemAsUInt(): Item is not an integer or image type"));
    EXPECT_EQ(display.GetDataDisplayItemAsTime(score), 0xFFFFFFFFu);
    EXPECT_TRUE(log.Contains("CKXDataDisplay::GetDataDisplayItemAsTime(): Item is not a time type"));
    EXPECT_EQ(display.GetDataDisplayItemAsString(time), "");
    EXPECT_TRUE(log.Contains("CKXDataDisplay::GetDataDisplayItemAsString(): Item is not a string type"));

    // An index out of range has a neutral answer for each getter: type -1, an empty label, not
    // final, and 0xFFFFFFFF as a time.
    EXPECT_EQ(display.GetDataDisplayItemType(past), -1);
    EXPECT_TRUE(log.Contains("CKXDataDisplay::ValidateDataDisplayPlayerAndIndex(): Unknown item index 4"));
    EXPECT_EQ(display.GetDataDisplayItemLabel(negative), "");
    EXPECT_FALSE(display.IsDataDisplayItemFinalised(past));
    EXPECT_EQ(display.GetDataDisplayItemAsTime(negative), 0xFFFFFFFFu);
}

TEST(DataDisplayStore, AFullUpdateDropsWhatIsNotInItUnlessFinal)
{
    CKXDataDisplay display;
    display.UpdateDataDisplayItems(Items({{1, Item("A", 3, 1)}, {2, Item("B", 3, 2, true)}, {3, Item("C", 3, 3)}}));
    // An update is the full list, not a change to it. Item 1 is missing and goes, item 2 is
    // missing too but stays because it is final, and item 3 takes the value 30, so B and C remain
    // at screen indexes 0 and 1.
    display.UpdateDataDisplayItems(Items({{3, Item("C", 3, 30)}}));
    ASSERT_EQ(display.GetDataDisplayCount(), 2);
    EXPECT_EQ(display.GetDataDisplayItemLabel(HUDItemIndexOnScreen(0)), "B");
    EXPECT_EQ(display.GetDataDisplayItemAsUInt(HUDItemIndexOnScreen(1)), 30u);
    // Nothing replaces a final item.
    display.UpdateDataDisplayItems(Items({{2, Item("B", 3, 99)}}));
    // The update offered 99 for item 2, but the final value 2 stands.
    EXPECT_EQ(display.GetDataDisplayItemAsUInt(HUDItemIndexOnScreen(0)), 2u);
}

TEST(DataDisplayStore, FreezingHoldsNewValuesBackUntilUnfrozen)
{
    kxtest::FakeClock clock(100);
    CKXDataDisplay display;
    display.SetTimeProvider(&clock);
    display.UpdateDataDisplayItems(Items({{1, Item("Score", 3, 1)}, {2, Item("Time", 2, 60000)}}));
    display.Freeze();
    EXPECT_TRUE(display.IsFrozen());
    // This list is held back instead of shown, except for its final item, which goes straight to
    // the screen. The score therefore still reads 1 while the count has grown to 3.
    display.UpdateDataDisplayItems(Items({{1, Item("Score", 3, 5)}, {2, Item("Time", 2, 50000)}, {3, Item("End", 3, 1, true)}}));
    EXPECT_EQ(display.GetDataDisplayItemAsUInt(HUDItemIndexOnScreen(0)), 1u) << "the old value still shows";
    EXPECT_EQ(display.GetDataDisplayCount(), 3) << "a final value shows even while frozen";
    // While frozen any item reads as a time.
    EXPECT_EQ(display.GetDataDisplayItemAsTime(HUDItemIndexOnScreen(0)), 1u);
    clock.Set(900);
    // The held values 5 and 50000 take over now. Time items are stamped with the present moment,
    // 900, so that they run on from here instead of from a time during the freeze.
    display.Unfreeze();
    EXPECT_FALSE(display.IsFrozen());
    EXPECT_EQ(display.GetDataDisplayItemAsUInt(HUDItemIndexOnScreen(0)), 5u);
    EXPECT_EQ(display.GetDataDisplayItemAsTime(HUDItemIndexOnScreen(1)), 50000u);
    EXPECT_EQ(display.GetDataDisplayItemLastUpdateTime(HUDItemIndexOnScreen(1)), 900u) << "timers restart";
    EXPECT_EQ(display.GetDataDisplayItemLastUpdateTime(HUDItemIndexOnScreen(0)), 0u) << "only time items";
}

TEST(DataDisplayStore, WhatIsNotHeldGoesWithTheUnfreeze)
{
    CKXDataDisplay display;
    display.UpdateDataDisplayItems(Items({{1, Item("A", 3, 1)}, {2, Item("B", 3, 2)}}));
    display.Freeze();
    display.UpdateDataDisplayItems(Items({{2, Item("B", 3, 3)}}));
    // Item A is missing from the held list but still shows, because a freeze also delays removals.
    EXPECT_EQ(display.GetDataDisplayCount(), 2);
    display.Unfreeze();
    // The held list replaced the shown one, so A is gone and B has moved up to screen index 0 with
    // its new value.
    ASSERT_EQ(display.GetDataDisplayCount(), 1);
    EXPECT_EQ(display.GetDataDisplayItemAsUInt(HUDItemIndexOnScreen(0)), 3u);
}

TEST(DataDisplayStore, BeginTimersAndReset)
{
    kxtest::FakeClock clock(4242);
    CKXDataDisplay display;
    display.SetTimeProvider(&clock);
    display.UpdateDataDisplayItems(Items({{1, Item("Up", 1, 10)}, {2, Item("N", 3, 1)}}));
    // Stamps the current time on time items only; the integer item keeps 0.
    display.BeginTimers();
    EXPECT_EQ(display.GetDataDisplayItemLastUpdateTime(HUDItemIndexOnScreen(0)), 4242u);
    EXPECT_EQ(display.GetDataDisplayItemLastUpdateTime(HUDItemIndexOnScreen(1)), 0u);
    display.ResetDataDisplayItems();
    EXPECT_EQ(display.GetDataDisplayCount(), 0);
}

TEST(ManualHUD, OwnItemsShowThroughTheDisplay)
{
    ManualHUDValues values;
    // The type of the value decides the type of the item: a string makes a text item, a
    // HUDImageIndex an image item and an unsigned number an integer item.
    values.Set(ManualHUDValues::kRankText, std::string("3rd"), false);
    values.SetLabel(ManualHUDValues::kRankText, "Rank");
    values.Set(ManualHUDValues::kRankDirectionImage, HUDImageIndex(2), false);
    // Set last but shown first, because the display sorts by server index and 1 comes before the
    // indexes of the rank text and the rank image.
    values.Set(HUDItemIndexOnServer(1), 77u, true);
    // A reference to the live display, so the later Delete, Reset and Set calls show through it
    // without being fetched again.
    const CKXDataDisplay& shown = values.GetDisplayData();
    ASSERT_EQ(shown.GetDataDisplayCount(), 3);
    EXPECT_EQ(shown.GetDataDisplayItemAsUInt(HUDItemIndexOnScreen(0)), 77u);
    EXPECT_EQ(shown.GetDataDisplayItemLabel(HUDItemIndexOnScreen(1)), "Rank");
    EXPECT_EQ(shown.GetDataDisplayItemAsString(HUDItemIndexOnScreen(1)), "3rd");
    EXPECT_EQ(shown.GetDataDisplayItemType(HUDItemIndexOnScreen(2)), DATA_DISPLAY_ITEM_IMAGE);
    values.Delete(ManualHUDValues::kRankText);
    EXPECT_EQ(shown.GetDataDisplayCount(), 2);
    // Empties the display but not the application's own items behind it.
    values.Reset();
    EXPECT_EQ(shown.GetDataDisplayCount(), 0);
    // One change brings back everything still owned: the number at index 1 and this image. The
    // rank text was deleted earlier and stays away, which makes two items.
    values.Set(ManualHUDValues::kRankDirectionImage, HUDImageIndex(1), false);
    EXPECT_EQ(shown.GetDataDisplayCount(), 2) << "the own items show again with the next change";
}

} // namespace
