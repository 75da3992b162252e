/*
 * Keeps two keyed sets of HUD items, the shown one that the getters read and a held one that
 * collects non-final values during a freeze. An update writes to one or the other, item by item,
 * and then prunes the set that is currently live. Freeze seeds the held set from the shown one,
 * and Unfreeze merges it back and restarts the timers. Finality wins throughout: neither an update
 * nor a merge overwrites a final item, and only a reset removes it from the shown set.
 */
#include "engine/KXDataDisplay.h"

#include "log/KXLog.h"

#include <cstdio>
#include <iterator>

void CKXDataDisplay::LogItem(const tDataDisplayItem& item)
{
    if (!KXLogIsWorthLogging(LOG_DATA_DISPLAY))
        return;
    switch (item.type) {
    case DATA_DISPLAY_ITEM_STRING:
        KXLogLine(LOG_DATA_DISPLAY, "UpdateDataDisplayItems:   %s (string) = \"%s\"", item.label.c_str(),
                  item.textValue.c_str());
        break;
    case DATA_DISPLAY_ITEM_TIME_UP:
        KXLogLine(LOG_DATA_DISPLAY, "UpdateDataDisplayItems:   %s (time ascending) = %u ms", item.label.c_str(),
                  item.value);
        break;
    case DATA_DISPLAY_ITEM_TIME_DOWN:
        KXLogLine(LOG_DATA_DISPLAY, "UpdateDataDisplayItems:   %s (time descending) = %u ms", item.label.c_str(),
                  item.value);
        break;
    case DATA_DISPLAY_ITEM_INTEGER:
        KXLogLine(LOG_DATA_DISPLAY, "UpdateDataDisplayItems:   %s (int) = %u", item.label.c_str(), item.value);
        break;
    default:
        KXLogLine(LOG_DATA_DISPLAY, "UpdateDataDisplayItems:   %s (UNKNOWN TYPE)", item.label.c_str());
        break;
    }
}

void CKXDataDisplay::UpdateDataDisplayItems(const tDataDisplayItems& items)
{
    CritSectScope hold(m_lock);
    for (const auto& [key, incoming] : items) {
        // Chosen per item, so one update can fill both sets. While frozen, a non-final 5 lands in
        // m_held and the panels keep the old number, but a final 7 lands in m_shown at once.
        tDataDisplayItems& destination = (incoming.finalised || !m_frozen) ? m_shown : m_held;
        auto found = destination.find(key);
        if (found != destination.end() && found->second.finalised)
            continue;
        destination[key] = incoming;
        LogItem(incoming);
    }
    // A full update: what the server no longer sends goes, unless it is final.
    tDataDisplayItems& side = m_frozen ? m_held : m_shown;
    // While frozen only the held set is pruned, so an item the server has dropped stays visible
    // until Unfreeze. The loop continues from what erase returns, because the erased iterator is
    // no longer valid.
    for (auto it = side.begin(); it != side.end();) {
        if (!it->second.finalised && items.find(it->first) == items.end())
            it = side.erase(it);
        else
            ++it;
    }
}

int CKXDataDisplay::GetDataDisplayCount() const
{
    CritSectScope hold(m_lock);
    // Counts the shown items even while frozen. The lock ends with this call, so an update may
    // change the count before the caller uses an index based on it.
    return static_cast<int>(m_shown.size());
}

void CKXDataDisplay::ResetTimerLastUpdateTimesLocked()
{
    // The clock is read once, so all the time items restart from the same instant.
    const uint32_t now = m_time.GetTime();
    for (auto& [key, item] : m_shown) {
        if (item.IsTime())
            item.lastUpdateTime = now;
    }
}

void CKXDataDisplay::BeginTimers()
{
    CritSectScope hold(m_lock);
    ResetTimerLastUpdateTimesLocked();
}

void CKXDataDisplay::Freeze()
{
    CritSectScope hold(m_lock);
    // A second Freeze must not copy again: that would replace the values held so far with the old
    // shown ones.
    if (m_frozen)
        return;
    m_frozen = true;
    // The held set starts as a full copy. If it started empty, an Unfreeze with no update in
    // between would remove every non-final shown item.
    m_held = m_shown;
}

void CKXDataDisplay::Unfreeze()
{
    CritSectScope hold(m_lock);
    if (!m_frozen)
        return;
    m_frozen = false;
    for (const auto& [key, item] : m_held) {
        auto shown = m_shown.find(key);
        if (shown != m_shown.end() && shown->second.finalised)
            continue;
        m_shown[key] = item;
    }
    // Runs after the merge and uses the held set as the list of what still exists. The held set is
    // not emptied here; the next Freeze overwrites it.
    for (auto it = m_shown.begin(); it != m_shown.end();) {
        if (!it->second.finalised && m_held.find(it->first) == m_held.end())
            it = m_shown.erase(it);
        else
            ++it;
    }
    // Comes last so that time items just merged from the held set restart as well.
    ResetTimerLastUpdateTimesLocked();
}

void CKXDataDisplay::ResetDataDisplayItems()
{
    // Locked like every other operation, though its callers are on one thread: the store
    // may be shared with a reader on another.
    CritSectScope hold(m_lock);
    // The frozen state is left as it is. After a reset during a freeze, new non-final items still
    // go to the held set and show only after Unfreeze.
    m_shown.clear();
    m_held.clear();
}

bool CKXDataDisplay::IsFrozen() const
{
    CritSectScope hold(m_lock);
    return m_frozen;
}

// Positions follow key order: with keys 2, 5 and 9, position 1 is key 5, and once key 2 is removed
// it is key 9. The pointer must not outlive the caller's lock, since an update can erase the item.
const tDataDisplayItem* CKXDataDisplay::ItemAtLocked(HUDItemIndexOnScreen index) const
{
    const int position = index.get();
    if (position < 0 || position >= static_cast<int>(m_shown.size())) {
        KXLogLine(LOG_LEVEL_ERROR, "CKXDataDisplay::ValidateDataDisplayPlayerAndIndex(): Unknown item index %d",
                  position);
        return nullptr;
    }
    return &std::next(m_shown.begin(), position)->second;
}

int CKXDataDisplay::GetDataDisplayItemType(HUDItemIndexOnScreen index) const
{
    CritSectScope hold(m_lock);
    const tDataDisplayItem* item = ItemAtLocked(index);
    return item ? item->type : -1;
}

std::string CKXDataDisplay::GetDataDisplayItemLabel(HUDItemIndexOnScreen index) const
{
    CritSectScope hold(m_lock);
    const tDataDisplayItem* item = ItemAtLocked(index);
    return item ? item->label : std::string();
}

uint32_t CKXDataDisplay::GetDataDisplayItemAsTime(HUDItemIndexOnScreen index) const
{
    CritSectScope hold(m_lock);
    const tDataDisplayItem* item = ItemAtLocked(index);
    if (!item)
        return kFailedValue;
    if (!m_frozen && !item->IsTime()) {
        KXLogLine(LOG_LEVEL_ERROR, "CKXDataDisplay::GetDataDisplayItemAsTime(): Item is not a time type");
        return kFailedValue;
    }
    return item->value;
}

uint32_t CKXDataDisplay::GetDataDisplayItemAsUInt(HUDItemIndexOnScreen index) const
{
    CritSectScope hold(m_lock);
    const tDataDisplayItem* item = ItemAtLocked(index);
    if (!item)
        return kFailedValue;
    if (item->type != DATA_DISPLAY_ITEM_INTEGER && item->type != DATA_DISPLAY_ITEM_IMAGE) {
        KXLogLine(LOG_LEVEL_ERROR, "CKXDataDisplay::GetDataDisplayItemAsUInt(): Item is not an integer or image type");
        return kFailedValue;
    }
    return item->value;
}

// An empty result can also be a string item with empty text; the failures differ only by their log
// line.
std::string CKXDataDisplay::GetDataDisplayItemAsString(HUDItemIndexOnScreen index) const
{
    CritSectScope hold(m_lock);
    const tDataDisplayItem* item = ItemAtLocked(index);
    if (!item)
        return std::string();
    if (item->type != DATA_DISPLAY_ITEM_STRING) {
        KXLogLine(LOG_LEVEL_ERROR, "CKXDataDisplay::GetDataDisplayItemAsString(): Item is not a string type");
        return std::string();
    }
    return item->textValue;
}

bool CKXDataDisplay::IsDataDisplayItemFinalised(HUDItemIndexOnScreen index) const
{
    CritSectScope hold(m_lock);
    const tDataDisplayItem* item = ItemAtLocked(index);
    return item && item->finalised;
}

uint32_t CKXDataDisplay::GetDataDisplayItemLastUpdateTime(HUDItemIndexOnScreen index) const
{
    CritSectScope hold(m_lock);
    const tDataDisplayItem* item = ItemAtLocked(index);
    return item ? item->lastUpdateTime : 0;
}

// Adding before the whole division does the rounding. 61300 ms gives 62049 and "01:02" when
// rounding up, otherwise 61550 and "01:01".
std::string CKXDataDisplay::TimeAsString(uint32_t ms, bool roundUp)
{
    // 64 bits, so that the rounding of a time near the top of the range does not wrap to 00:00.
    const uint64_t t = uint64_t{ms} + (roundUp ? 749u : 250u);
    char text[32];
    std::snprintf(text, sizeof text, "%02llu:%02llu", static_cast<unsigned long long>(t / 60000),
                  static_cast<unsigned long long>((t / 1000) % 60));
    return text;
}

std::string CKXDataDisplay::UintAsString(uint32_t value)
{
    return std::to_string(value);
}
