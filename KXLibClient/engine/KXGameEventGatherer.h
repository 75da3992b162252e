// The engine client's gathering of KX_PACKET_GAME_EVENT chunks: the server cuts an event
// text into chunks, and each local player's chunks are joined in arrival order until the
// final one completes the event.
//
// Engine thread only; no lock.
#pragma once

#include "engine/KXPacket.h"

#include <cstddef>
#include <map>
#include <string>

class CKXGameEventGatherer {
public:
    // The longest event text kept. The server decides how many chunks an event takes, so a
    // text that never ends must not grow without bound: past this its chunks are dropped
    // up to and including its final one.
    static constexpr size_t kMaxEventText = 256 * 1024;

    enum eResult {
        GAME_EVENT_REFUSED, // a malformed payload, logged and dropped
        GAME_EVENT_PARTIAL, // kept, more chunks to come
        GAME_EVENT_COMPLETE, // player and text hold the whole event
    };

    eResult AddChunk(KXPayload payload, int& player, std::string& text);
    // Texts still being gathered.
    size_t PendingCount() const { return m_texts.size(); }
    void Clear() { m_texts.clear(); }

private:
    struct tPending {
        std::string text;
        bool discarding = false; // grew past kMaxEventText; dropped until its final chunk
    };
    std::map<int, tPending> m_texts;
};
