// The engine client's HUD data: setup and update packets kept per player, and their copy
// into the video target each time a picture is presented.
#include "engine/KXEngineClient.h"

#include "engine/KXPacketGame.h"
#include "log/KXLog.h"

namespace {

// Players and item indexes travel as single bytes. Both packets read them unsigned, so that
// an item the setup made at 128 or above is one an update can reach, and the items keep the
// order the server numbers them in.
int ByteIndex(int8_t value)
{
    return static_cast<uint8_t>(value);
}

} // namespace

int CKXEngineClient::ProcessReceiveDataDisplaySetup(CKXConnection*, const tKXNetHeader&, KXPayload payload)
{
    tKXPacketDataDisplaySetup setup;
    if (!KXReadPacketDataDisplaySetup(payload, setup))
        return 0;
    tDataDisplayItem item;
    item.label.assign(setup.title.data(), setup.title.size());
    item.type = setup.itemType;
    CritSectScope hold(m_dataDisplayLock);
    // A setup for an index that exists starts the item again.
    m_hudItems[ByteIndex(setup.player)][HUDItemIndexOnServer(ByteIndex(setup.itemIndex))] = std::move(item);
    return 1;
}

int CKXEngineClient::ProcessReceiveDataDisplayUpdate(CKXConnection*, const tKXNetHeader&, KXPayload payload)
{
    tKXPacketDataDisplayUpdate update;
    if (!KXReadPacketDataDisplayUpdate(payload, update))
        return 0;
    CritSectScope hold(m_dataDisplayLock);
    auto player = m_hudItems.find(update.player);
    if (player == m_hudItems.end()) {
        KXLogLine(LOG_LEVEL_ERROR, "CKXEngineClient::ProcessReceiveDataDisplayUpdate(): Unknown player %d",
                  static_cast<int>(update.player));
        return 0;
    }
    auto found = player->second.find(HUDItemIndexOnServer(update.itemIndex));
    if (found == player->second.end()) {
        KXLogLine(LOG_LEVEL_ERROR,
                  "CKXEngineClient::ProcessReceiveDataDisplayUpdate(): Unknown item index %d for player %d",
                  static_cast<int>(update.itemIndex), static_cast<int>(update.player));
        return 0;
    }
    if (update.flags & KX_DATA_DISPLAY_REMOVE) {
        player->second.erase(found);
        return 1;
    }
    tDataDisplayItem& item = found->second;
    // A final item takes no further change but its removal.
    if (item.finalised)
        return 1;
    switch (item.type) {
    case DATA_DISPLAY_ITEM_STRING: {
        std::string_view text;
        // A text that runs past the payload changes nothing.
        if (!KXReadDataDisplayText(update, text))
            return 0;
        item.textValue.assign(text.data(), text.size());
        break;
    }
    case DATA_DISPLAY_ITEM_TIME_UP:
    case DATA_DISPLAY_ITEM_TIME_DOWN:
    case DATA_DISPLAY_ITEM_INTEGER:
        item.value = update.value;
        break;
    default:
        break;
    }
    item.finalised = (update.flags & KX_DATA_DISPLAY_FINAL) != 0;
    item.lastUpdateTime = GetTimeProvider().GetTime();
    return 1;
}

void CKXEngineClient::SyncHUDDataWithDisplay()
{
    CritSectScope hold(m_videoTargetLock);
    SyncHUDDataWithDisplayLocked();
}

void CKXEngineClient::SyncHUDDataWithDisplayLocked()
{
    if (!m_videoTarget)
        return;
    CritSectScope hold(m_dataDisplayLock);
    for (const auto& [player, items] : m_hudItems) {
        if (!items.empty())
            m_videoTarget->GetDataDisplay(player).UpdateDataDisplayItems(items);
    }
}

void CKXEngineClient::fakeHUDData()
{
    const tKXNetHeader header{KX_PACKET_DATA_DISPLAY_SETUP, 0};
    const std::vector<uint8_t> timeLeft = malloctKXPacketDataDisplaySetup(0, 0, KX_DATA_DISPLAY_TIME_DOWN, "Time Left");
    ProcessReceiveDataDisplaySetup(nullptr, header, timeLeft);
    const std::vector<uint8_t> score = malloctKXPacketDataDisplaySetup(0, 1, KX_DATA_DISPLAY_INTEGER, "Thugs");
    ProcessReceiveDataDisplaySetup(nullptr, header, score);
    SyncHUDDataWithDisplay();
}

tDataDisplayItems CKXEngineClient::GetReceivedHUDItems(int player)
{
    CritSectScope hold(m_dataDisplayLock);
    auto found = m_hudItems.find(player);
    return found == m_hudItems.end() ? tDataDisplayItems{} : found->second;
}
