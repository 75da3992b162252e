// The client side's per-player input records. Any thread, under "CKXEngineInputStructures".
#include "engine/KXEngine.h"

bool CKXEngine::AllocatePlayerClientInfo(int player)
{
    if (player < 0 || player >= KX_MAX_LOCAL_PLAYERS)
        return false;
    CritSectScope hold(m_inputLock);
    // Value-initialised records are cleared ones, pause flag included.
    if (m_playerClientInfo.size() < static_cast<size_t>(player) + 1)
        m_playerClientInfo.resize(static_cast<size_t>(player) + 1);
    return true;
}

bool CKXEngine::ResetPlayerClientInfoSlot(int player)
{
    return UpdatePlayerClientInfo(player, [](tInputData& record) { ClearInputData(record); });
}

size_t CKXEngine::GetPlayerClientInfoCount()
{
    CritSectScope hold(m_inputLock);
    return m_playerClientInfo.size();
}
