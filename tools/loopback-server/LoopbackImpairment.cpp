/*
 * Divides the range 0 to 1 into bands as wide as the shares and lets one random draw pick a
 * datagram's fate.
 */
#include "LoopbackImpairment.h"

CLoopbackImpairment::CLoopbackImpairment(double dropShare, double delayShare, double reorderShare, uint32_t seed)
    : m_drop(dropShare), m_delay(delayShare), m_reorder(reorderShare), m_generator(seed)
{
}

eLoopbackImpairment CLoopbackImpairment::Next()
{
    if (!Active())
        return eLoopbackImpairment::Send;
    // With shares 0.1, 0.2 and 0.3, a draw of 0.25 means Delay and 0.7 means Send.
    const double draw = m_unit(m_generator);
    if (draw < m_drop)
        return eLoopbackImpairment::Drop;
    if (draw < m_drop + m_delay)
        return eLoopbackImpairment::Delay;
    if (draw < m_drop + m_delay + m_reorder)
        return eLoopbackImpairment::Reorder;
    return eLoopbackImpairment::Send;
}
