/*
 * Joins event text chunks per player: AddChunk parses a chunk, appends it to that player's pending
 * text and hands the text over on the final one.
 */
#include "engine/KXGameEventGatherer.h"

#include "engine/KXPacketGame.h"
#include "log/KXLog.h"

// engine thread
CKXGameEventGatherer::eResult CKXGameEventGatherer::AddChunk(KXPayload payload, int& player, std::string& text)
{
    tKXPacketGameEvent chunk;
    if (!KXReadPacketGameEvent(payload, chunk))
        return GAME_EVENT_REFUSED;
    tPending& pending = m_texts[chunk.player];
    if (!pending.discarding) {
        if (pending.text.size() + chunk.chunk.size() > kMaxEventText) {
            KXLogLine(LOG_LEVEL_WARNING,
                      "Game event for local player %u grew past %zu bytes; dropped up to its final chunk",
                      static_cast<unsigned>(chunk.player), kMaxEventText);
            // The entry stays, without its text, so that this player's later chunks are recognised
            // and dropped too.
            pending.discarding = true;
            pending.text.clear();
            pending.text.shrink_to_fit();
        } else {
            pending.text.append(chunk.chunk);
        }
    }
    if (!chunk.final)
        return GAME_EVENT_PARTIAL;
    // Copied now because erasing the entry below leaves the reference dangling.
    const bool discarded = pending.discarding;
    player = chunk.player;
    text = std::move(pending.text);
    m_texts.erase(chunk.player);
    return discarded ? GAME_EVENT_REFUSED : GAME_EVENT_COMPLETE;
}
