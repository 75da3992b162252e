// The engine client's gathering of game-event chunks into whole events, per local player.
#include "HexBytes.h"
#include "engine/KXGameEventGatherer.h"
#include "engine/KXPacketGame.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Builds a payload with the real packet writer, so the gatherer is tested on the bytes that the
// writer produces. Payloads meant to be refused are spelled out with Hex instead.
std::vector<uint8_t> Chunk(uint8_t player, bool final, const std::string& text)
{
    std::vector<uint8_t> payload;
    ByteWriter writer(payload);
    KXWritePacketGameEvent(writer, player, final, text);
    return payload;
}

// What one AddChunk call should yield. Player and text are compared only for a complete event; in
// the other rows they are fillers.
struct Outcome {
    CKXGameEventGatherer::eResult result;
    int player;
    std::string text;
};

TEST(GameEventGatherer, ChunksJoinPerPlayerUntilTheFinalOne)
{
    struct Case {
        const char* name;
        std::vector<std::vector<uint8_t>> payloads;
        std::vector<Outcome> outcomes;
        // Number of texts still waiting for their final chunk once all payloads are in.
        size_t pendingAfter;
    };
    using R = CKXGameEventGatherer;
    // In the interleaved case, "a" and "x" wait under players 1 and 2, and each final chunk joins
    // only its own player's text, giving "ab" and "xy".
    const Case cases[] = {
        {"one final chunk", {Chunk(0, true, R"({"event":"TIM"})")}, {{R::GAME_EVENT_COMPLETE, 0, R"({"event":"TIM"})"}}, 0},
        {"two chunks joined in order",
         {Chunk(0, false, R"({"event":)"), Chunk(0, true, R"("CHA"})")},
         {{R::GAME_EVENT_PARTIAL, 0, ""}, {R::GAME_EVENT_COMPLETE, 0, R"({"event":"CHA"})"}},
         0},
        {"players are kept apart",
         {Chunk(1, false, "a"), Chunk(2, false, "x"), Chunk(1, true, "b"), Chunk(2, true, "y")},
         {{R::GAME_EVENT_PARTIAL, 0, ""},
          {R::GAME_EVENT_PARTIAL, 0, ""},
          {R::GAME_EVENT_COMPLETE, 1, "ab"},
          {R::GAME_EVENT_COMPLETE, 2, "xy"}},
         0},
        {"an empty final chunk ends the text", {Chunk(3, false, "abc"), Chunk(3, true, "")},
         {{R::GAME_EVENT_PARTIAL, 0, ""}, {R::GAME_EVENT_COMPLETE, 3, "abc"}}, 0},
        {"a chunk longer than its payload is refused and leaves the text as it was",
         {Chunk(0, false, "ab"), Hex("05 00 01 00 63 64"), Chunk(0, true, "c")},
         {{R::GAME_EVENT_PARTIAL, 0, ""}, {R::GAME_EVENT_REFUSED, 0, ""}, {R::GAME_EVENT_COMPLETE, 0, "abc"}},
         0},
        {"a payload shorter than the head is refused", {Hex("01 00 01")}, {{R::GAME_EVENT_REFUSED, 0, ""}}, 0},
        {"an unfinished text stays pending", {Chunk(1, false, "half")}, {{R::GAME_EVENT_PARTIAL, 0, ""}}, 1},
    };
    for (const Case& c : cases) {
        CKXGameEventGatherer gatherer;
        // The loop indexes both lists with one counter, so a row of unequal lengths has to stop
        // here.
        ASSERT_EQ(c.payloads.size(), c.outcomes.size()) << c.name;
        for (size_t i = 0; i < c.payloads.size(); ++i) {
            // Reset for each chunk, so a complete event must fill in both outputs itself and
            // cannot pass on values left from the chunk before.
            int player = -1;
            std::string text;
            const auto result = gatherer.AddChunk(c.payloads[i], player, text);
            EXPECT_EQ(result, c.outcomes[i].result) << c.name << ", chunk " << i;
            if (result == R::GAME_EVENT_COMPLETE) {
                EXPECT_EQ(player, c.outcomes[i].player) << c.name << ", chunk " << i;
                EXPECT_EQ(text, c.outcomes[i].text) << c.name << ", chunk " << i;
            }
        }
        EXPECT_EQ(gatherer.PendingCount(), c.pendingAfter) << c.name;
    }
}

TEST(GameEventGatherer, ATextThatNeverEndsIsDroppedUpToItsFinalChunk)
{
    CKXGameEventGatherer gatherer;
    const std::string piece(KX_GAME_EVENT_MAX_CHUNK, 'x');
    int player = -1;
    std::string text;
    size_t sent = 0;
    // Runs until the text sent is larger than the limit. The chunk that crosses it is still
    // answered with PARTIAL, so a sender sees no difference yet.
    while (sent <= CKXGameEventGatherer::kMaxEventText) {
        ASSERT_EQ(gatherer.AddChunk(Chunk(0, false, piece), player, text), CKXGameEventGatherer::GAME_EVENT_PARTIAL);
        sent += piece.size();
    }
    // Other players are not held up.
    EXPECT_EQ(gatherer.AddChunk(Chunk(1, true, "ok"), player, text), CKXGameEventGatherer::GAME_EVENT_COMPLETE);
    EXPECT_EQ(text, "ok");
    // Further chunks of the overlong text are swallowed without an error, since the player's event
    // has not ended.
    EXPECT_EQ(gatherer.AddChunk(Chunk(0, false, "more"), player, text), CKXGameEventGatherer::GAME_EVENT_PARTIAL);
    // The final chunk reports the loss, once for the whole event, and ends the dropping; a short
    // last piece does not rescue the text.
    EXPECT_EQ(gatherer.AddChunk(Chunk(0, true, "end"), player, text), CKXGameEventGatherer::GAME_EVENT_REFUSED);
    // The next event of that player starts afresh.
    EXPECT_EQ(gatherer.AddChunk(Chunk(0, true, "next"), player, text), CKXGameEventGatherer::GAME_EVENT_COMPLETE);
    EXPECT_EQ(text, "next");
    // Neither the dropped text nor the finished ones may leave an entry behind.
    EXPECT_EQ(gatherer.PendingCount(), 0u);
}

} // namespace
