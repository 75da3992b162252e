/*
 * Edits items in a local map, creating an entry the first time its index is used, and then
 * republishes that map; Reset bypasses the map and touches only the display.
 */
#include "engine/ManualHUDValues.h"

tDataDisplayItem& ManualHUDValues::ItemFor(HUDItemIndexOnServer index)
{
    auto found = m_items.find(index);
    if (found != m_items.end())
        return found->second;
    tDataDisplayItem item;
    item.lastUpdateTime = 0xFFFFFFFF;
    return m_items.emplace(index, std::move(item)).first->second;
}

void ManualHUDValues::Publish()
{
    m_display.UpdateDataDisplayItems(m_items);
}

// Writes only the type, the text and the finalised flag: a label given earlier stays, and so does
// a number left by an integer or image call.
void ManualHUDValues::Set(HUDItemIndexOnServer index, const std::string& text, bool finalised)
{
    tDataDisplayItem& item = ItemFor(index);
    item.type = DATA_DISPLAY_ITEM_STRING;
    item.textValue = text;
    item.finalised = finalised;
    Publish();
}

void ManualHUDValues::Set(HUDItemIndexOnServer index, uint32_t value, bool finalised)
{
    tDataDisplayItem& item = ItemFor(index);
    item.type = DATA_DISPLAY_ITEM_INTEGER;
    item.value = value;
    item.finalised = finalised;
    Publish();
}

void ManualHUDValues::Set(HUDItemIndexOnServer index, HUDImageIndex image, bool finalised)
{
    tDataDisplayItem& item = ItemFor(index);
    item.type = DATA_DISPLAY_ITEM_IMAGE;
    item.value = static_cast<uint32_t>(image.get());
    item.finalised = finalised;
    Publish();
}

void ManualHUDValues::SetLabel(HUDItemIndexOnServer index, const std::string& label)
{
    ItemFor(index).label = label;
    Publish();
}

void ManualHUDValues::Delete(HUDItemIndexOnServer index)
{
    // Erasing an index that was never set leaves the map as it was; the display is still updated.
    m_items.erase(index);
    Publish();
}

void ManualHUDValues::Reset()
{
    m_display.ResetDataDisplayItems();
}
