#include "engine/KXInputBase.h"

bool CKXInputBase::OnInputSetup(const tKXPacketInputSetup& setup)
{
    CritSectScope hold(m_setupLock);
    m_setup = setup;
    return true;
}

tKXPacketInputSetup CKXInputBase::GetInputSetup() const
{
    CritSectScope hold(m_setupLock);
    return m_setup;
}
