// HUD data items: the values the game server describes for the HUD panels (a time left, a
// score, a text, an image), and the store the panels read them from.
//
// The engine client keeps the items per player as they arrive and copies them into the
// video target's stores each time it presents a picture, so that the HUD changes with
// the picture. A store can be frozen: the panels keep showing the old values while new
// ones are held back, except final values, which always show.
#pragma once

#include "osa/CritSect.h"
#include "osa/OSATime.h"
#include "osa/StrongIntTypedef.h"

#include <cstdint>
#include <map>
#include <string>

struct HUDItemIndexOnServerTypedef;
struct HUDItemIndexOnScreenTypedef;
struct HUDImageIndexTypedef;

// The key of an item as the server numbers it.
using HUDItemIndexOnServer = StrongIntTypedef<int, HUDItemIndexOnServerTypedef, -1>;
// The position of an item among the shown items, 0 first, in ascending order of the server key.
using HUDItemIndexOnScreen = StrongIntTypedef<int, HUDItemIndexOnScreenTypedef, -1>;
using HUDImageIndex = StrongIntTypedef<int, HUDImageIndexTypedef, -1>;

enum eDataDisplayItemType : int32_t {
    DATA_DISPLAY_ITEM_STRING = 0,
    DATA_DISPLAY_ITEM_TIME_UP = 1,
    DATA_DISPLAY_ITEM_TIME_DOWN = 2,
    DATA_DISPLAY_ITEM_INTEGER = 3,
    DATA_DISPLAY_ITEM_IMAGE = 128,
};

struct tDataDisplayItem {
    std::string label; // the title
    int32_t type = DATA_DISPLAY_ITEM_STRING;
    std::string textValue; // string items
    // Milliseconds for time items, the number for integer items, the image number for images.
    uint32_t value = 0;
    uint32_t lastUpdateTime = 0; // ms: when the value was last set or the timers last started
    bool finalised = false;      // the value is final and no longer changes

    bool IsTime() const { return type == DATA_DISPLAY_ITEM_TIME_UP || type == DATA_DISPLAY_ITEM_TIME_DOWN; }
};

using tDataDisplayItems = std::map<HUDItemIndexOnServer, tDataDisplayItem>;

// The item store of one player. Every operation takes the store's lock "DataDisplay": the
// engine thread fills the video target's stores, the main thread reads them.
class CKXDataDisplay {
public:
    CKXDataDisplay() = default;
    virtual ~CKXDataDisplay() = default;
    CKXDataDisplay(const CKXDataDisplay&) = delete;
    CKXDataDisplay& operator=(const CKXDataDisplay&) = delete;

    // A full set of items: each goes to the shown items (final, or not frozen) or the held
    // ones, never over a final item; then the non-final items of that side that are not in
    // the set are removed.
    virtual void UpdateDataDisplayItems(const tDataDisplayItems& items);
    virtual int GetDataDisplayCount() const;
    // Every shown time item counts from now.
    virtual void BeginTimers();
    // Keeps the shown items as they are; new non-final values are held from now on.
    virtual void Freeze();
    // Shows what was held (except over final items), drops shown non-final items that are
    // no longer held, and restarts the timers.
    virtual void Unfreeze();
    void ResetDataDisplayItems();
    bool IsFrozen() const;

    // By on-screen index. An index outside 0..count - 1 is logged and gives the failure
    // value: -1, empty, 0xFFFFFFFF or false.
    int GetDataDisplayItemType(HUDItemIndexOnScreen index) const;
    std::string GetDataDisplayItemLabel(HUDItemIndexOnScreen index) const;
    // While frozen the value of any item, otherwise of a time item only.
    uint32_t GetDataDisplayItemAsTime(HUDItemIndexOnScreen index) const;
    // The value of an integer or image item.
    uint32_t GetDataDisplayItemAsUInt(HUDItemIndexOnScreen index) const;
    std::string GetDataDisplayItemAsString(HUDItemIndexOnScreen index) const;
    bool IsDataDisplayItemFinalised(HUDItemIndexOnScreen index) const;
    // The item's last update time, 0 on failure; the panels count time items on from it.
    uint32_t GetDataDisplayItemLastUpdateTime(HUDItemIndexOnScreen index) const;

    // "MM:SS" of whole minutes (not limited to 59) and seconds, rounded by 749 ms up or
    // 250 ms to the nearest.
    static std::string TimeAsString(uint32_t ms, bool roundUp);
    static std::string UintAsString(uint32_t value);

    // The clock of the timers; not owned, null for the millisecond clock.
    void SetTimeProvider(OSATimeProvider* provider) { m_time.Override(provider); }

    static constexpr uint32_t kFailedValue = 0xFFFFFFFF;

private:
    // The item at an on-screen position, or null (logged); m_lock held.
    const tDataDisplayItem* ItemAtLocked(HUDItemIndexOnScreen index) const;
    void ResetTimerLastUpdateTimesLocked();
    static void LogItem(const tDataDisplayItem& item);

    mutable CritSect m_lock{"DataDisplay"};
    bool m_frozen = false;       // guarded by m_lock
    tDataDisplayItems m_shown;   // guarded by m_lock
    tDataDisplayItems m_held;    // guarded by m_lock; filled while frozen
    OSAOverridableTimeProvider m_time;
};
