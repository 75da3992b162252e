// What a game adds to the stream: HUD items for player 0 (a score counting the frames and
// a clock counting up), and one game event. Setups go by TCP, as a server sends them once;
// updates and events take RTP once the handshake has succeeded.
#include "LoopbackEngine.h"

#include "engine/KXPacketGame.h"
#include "log/KXLog.h"

namespace {

constexpr int8_t kScoreItem = 0;
constexpr int8_t kTimeItem = 1;

} // namespace

// engine thread
void CLoopbackEngine::SendHudSetup(tEngineConnectInfo& record)
{
    if (!m_options.hud)
        return;
    const struct {
        int8_t item;
        uint8_t type;
        const char* title;
    } items[] = {{kScoreItem, KX_DATA_DISPLAY_INTEGER, "SCORE"}, {kTimeItem, KX_DATA_DISPLAY_TIME_UP, "TIME"}};
    for (const auto& item : items) {
        const std::vector<uint8_t> payload = malloctKXPacketDataDisplaySetup(0, item.item, item.type, item.title);
        TransmitPacket(&record, nullptr, KX_QUEUE_CONTROL,
                       tKXNetHeader{KX_PACKET_DATA_DISPLAY_SETUP, static_cast<uint32_t>(payload.size())},
                       KXPayload(payload.data(), payload.size()));
    }
}

// engine thread
void CLoopbackEngine::SendGameTick(uint64_t framesSent)
{
    const bool hudDue = m_options.hud && m_options.hudInterval != 0 && framesSent % m_options.hudInterval == 0;
    const bool eventDue = !m_options.gameEvent.empty() && framesSent == m_options.gameEventFrame;
    if (!hudDue && !eventDue)
        return;
    const uint32_t elapsedMs = static_cast<uint32_t>(framesSent * 1000 / std::max(1u, m_options.fps));
    for (const tClientView& view : ClientViews()) {
        if (!view.record)
            continue;
        if (hudDue) {
            for (const auto& [item, value] : {std::pair<int8_t, uint32_t>{kScoreItem, static_cast<uint32_t>(framesSent)},
                                              std::pair<int8_t, uint32_t>{kTimeItem, elapsedMs}}) {
                std::vector<uint8_t> payload;
                ByteWriter writer(payload);
                if (!KXWritePacketDataDisplayUpdate(writer, 0, static_cast<uint8_t>(item), 0, value))
                    continue;
                const tKXNetHeader header{KX_PACKET_DATA_DISPLAY_UPDATE, static_cast<uint32_t>(payload.size())};
                if (view.record->TransmitPacketOnRTPIfPossible(view.session, KX_QUEUE_DATA, &header, payload))
                    ++m_hudUpdates;
            }
        }
        if (eventDue) {
            // Events go by TCP: one lost chunk would lose the whole event.
            bool sent = true;
            for (const std::vector<uint8_t>& chunk : KXComposeGameEventChunks(0, m_options.gameEvent))
                sent = TransmitPacket(view.record.get(), nullptr, KX_QUEUE_CONTROL,
                                      tKXNetHeader{KX_PACKET_GAME_EVENT, static_cast<uint32_t>(chunk.size())},
                                      KXPayload(chunk.data(), chunk.size())) && sent;
            if (sent)
                ++m_gameEvents;
            KXLogLine(LOG_LEVEL_INFO, "LoopbackServer: game event to %s: %s", view.record->Connection()->GetAddress(),
                      m_options.gameEvent.c_str());
        }
    }
}
