// HUD data the application makes itself (a tournament rank, notifications), shown through
// the same panels as the server's items.
//
// Main thread only.
#pragma once

#include "engine/KXDataDisplay.h"

#include <string>

class ManualHUDValues {
public:
    // The tournament HUD's keys: the rank-direction image and the rank text.
    static constexpr HUDItemIndexOnServer kRankDirectionImage{0x7FFFFFFF};
    static constexpr HUDItemIndexOnServer kRankText{0x7FFFFFFE};

    // Each change passes the whole set of own items to the display.
    void Set(HUDItemIndexOnServer index, const std::string& text, bool finalised);
    void Set(HUDItemIndexOnServer index, uint32_t value, bool finalised);
    void Set(HUDItemIndexOnServer index, HUDImageIndex image, bool finalised);
    void SetLabel(HUDItemIndexOnServer index, const std::string& label);
    void Delete(HUDItemIndexOnServer index);
    // Empties the display; the own items stay and show again with the next change.
    void Reset();
    const CKXDataDisplay& GetDisplayData() const { return m_display; }
    CKXDataDisplay& GetDisplayData() { return m_display; }

private:
    tDataDisplayItem& ItemFor(HUDItemIndexOnServer index);
    void Publish();

    CKXDataDisplay m_display;
    tDataDisplayItems m_items;
};
