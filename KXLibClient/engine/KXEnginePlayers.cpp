// Server path: the player slots of the game the engine serves. A peer's local players
// each hold at most one slot; the record remembers which, the slot remembers its holder.
// Everything here runs under "CKXEngineInputStructures", on any thread.
#include "engine/KXEngine.h"

#include "log/KXLog.h"

// Replaces the whole table with empty slots, so players seated before the call lose their places.
// A negative count gives an empty table. Queue pointers handed out by GetPlayerQueue become
// invalid here.
void CKXEngine::SetupPlayerSlots(int count)
{
    if (count < 0)
        count = 0;
    CritSectScope hold(m_inputLock);
    // Records still pointing into the old table forget their slots.
    for (const std::unique_ptr<tPlayerSlot>& slot : m_playerSlots) {
        if (slot->holder && slot->localPlayer >= 0 && slot->localPlayer < KX_MAX_LOCAL_PLAYERS)
            slot->holder->playerSlots[slot->localPlayer] = -1;
    }
    m_playerSlots.clear();
    for (int i = 0; i < count; ++i)
        m_playerSlots.push_back(std::make_unique<tPlayerSlot>());
}

int CKXEngine::GetPlayerSlotCount()
{
    CritSectScope hold(m_inputLock);
    return static_cast<int>(m_playerSlots.size());
}

// The caller must hold m_inputLock. Only the slot is cleared; the holder's own entry for it is
// left to the caller, as in ReleasePlayerLocked.
void CKXEngine::ResetPlayerSlotLocked(tPlayerSlot& slot)
{
    slot.inUse = false;
    // The pause flag goes too: the next player to take the slot starts unpaused.
    slot.input = tInputData{};
    slot.queue.Clear();
    slot.localPlayer = -1;
    slot.holder = nullptr;
}

void CKXEngine::ResetPlayerSlot(int slot)
{
    CritSectScope hold(m_inputLock);
    if (slot < 0 || slot >= static_cast<int>(m_playerSlots.size()))
        return;
    ResetPlayerSlotLocked(*m_playerSlots[slot]);
}

// Returns the slot number or -1. Asking again for a local player who is already seated returns the
// same slot and leaves its input and queue untouched.
int CKXEngine::AllocatePlayer(tEngineConnectInfo* record, int localPlayer, int preferredSlot)
{
    if (!record || localPlayer < 0 || localPlayer >= KX_MAX_LOCAL_PLAYERS) {
        KXLogLine(LOG_LEVEL_WARNING, "AllocatePlayer: local player %d is out of range", localPlayer);
        return -1;
    }
    CritSectScope hold(m_inputLock);
    const int count = static_cast<int>(m_playerSlots.size());
    const int held = record->playerSlots[localPlayer];
    // The number in the record is trusted only if that slot still names this record as its holder.
    if (held >= 0 && held < count && m_playerSlots[held]->holder == record)
        return held;

    int chosen = -1;
    // Slot 0 cannot be requested: a preference of 0 or less means none. If the preferred slot is
    // taken or out of range, the lowest free one is used: with 0 and 3 in use, asking for 3 gives
    // 1.
    if (preferredSlot >= 1 && preferredSlot < count && !m_playerSlots[preferredSlot]->inUse)
        chosen = preferredSlot;
    for (int i = 0; chosen < 0 && i < count; ++i) {
        if (!m_playerSlots[i]->inUse)
            chosen = i;
    }
    if (chosen < 0) {
        KXLogLine(LOG_LEVEL_WARNING, "AllocatePlayer: all %d player slots are taken", count);
        return -1;
    }
    tPlayerSlot& slot = *m_playerSlots[chosen];
    // Must come before the assignments below, since it also clears inUse, holder and localPlayer.
    ResetPlayerSlotLocked(slot);
    slot.inUse = true;
    slot.holder = record;
    slot.localPlayer = localPlayer;
    record->playerSlots[localPlayer] = chosen;
    return chosen;
}

// For callers that already hold m_inputLock, such as UnlinkConnection. The holder's entry is
// cleared first because the reset forgets who the holder was, and only if it still names this
// slot, so a newer seat is not lost.
void CKXEngine::ReleasePlayerLocked(int slot)
{
    if (slot < 0 || slot >= static_cast<int>(m_playerSlots.size()))
        return;
    tPlayerSlot& held = *m_playerSlots[slot];
    if (held.holder && held.localPlayer >= 0 && held.localPlayer < KX_MAX_LOCAL_PLAYERS &&
        held.holder->playerSlots[held.localPlayer] == slot)
        held.holder->playerSlots[held.localPlayer] = -1;
    ResetPlayerSlotLocked(held);
}

void CKXEngine::ReleasePlayer(int slot)
{
    CritSectScope hold(m_inputLock);
    ReleasePlayerLocked(slot);
}

int CKXEngine::FindPlayerSlot(const tEngineConnectInfo* record, int localPlayer)
{
    if (!record || localPlayer < 0 || localPlayer >= KX_MAX_LOCAL_PLAYERS)
        return -1;
    CritSectScope hold(m_inputLock);
    const int held = record->playerSlots[localPlayer];
    return held >= 0 && held < static_cast<int>(m_playerSlots.size()) ? held : -1;
}

bool CKXEngine::IsPlayerSlotInUse(int slot)
{
    CritSectScope hold(m_inputLock);
    return slot >= 0 && slot < static_cast<int>(m_playerSlots.size()) && m_playerSlots[slot]->inUse;
}

bool CKXEngine::GetPlayerInput(int slot, tInputData& input)
{
    CritSectScope hold(m_inputLock);
    if (slot < 0 || slot >= static_cast<int>(m_playerSlots.size()))
        return false;
    input = m_playerSlots[slot]->input;
    return true;
}

bool CKXEngine::SetPlayerInput(int slot, const tInputData& input)
{
    CritSectScope hold(m_inputLock);
    if (slot < 0 || slot >= static_cast<int>(m_playerSlots.size()))
        return false;
    m_playerSlots[slot]->input = input;
    return true;
}

// The lock covers only the lookup, not later use of the queue. The pointer stays valid until
// SetupPlayerSlots rebuilds the table.
CSimpleLockedQueue<uint16_t>* CKXEngine::GetPlayerQueue(int slot)
{
    CritSectScope hold(m_inputLock);
    if (slot < 0 || slot >= static_cast<int>(m_playerSlots.size()))
        return nullptr;
    return &m_playerSlots[slot]->queue;
}

// Keeps the counter's lowest bit equal to a XOR b, and steps the counter only when that bit has to
// change. With counter 4, a true and b false, the sum is 1, so the counter becomes 5 and the
// result is true; the same call again sums to 2 and returns false.
bool CKXEngine::WriteInputWithTransition(bool a, int& counter, bool b)
{
    const int ones = (a ? 1 : 0) + (b ? 1 : 0) + (counter & 1);
    if ((ones & 1) == 0)
        return false;
    ++counter;
    return true;
}
