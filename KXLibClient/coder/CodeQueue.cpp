/*
 * A locked deque that takes work at either end: Append keeps arrival order, while PushFront makes
 * an item the next one GetHead returns.
 */
#include "coder/CodeQueue.h"

void CCodeQueue::Append(const tCodeQueueItem& item)
{
    CritSectScope hold(m_lock);
    m_items.push_back(item);
}

void CCodeQueue::PushFront(const tCodeQueueItem& item)
{
    CritSectScope hold(m_lock);
    m_items.push_front(item);
}

bool CCodeQueue::GetHead(tCodeQueueItem& item)
{
    CritSectScope hold(m_lock);
    if (m_items.empty())
        return false;
    item = m_items.front();
    m_items.pop_front();
    return true;
}

size_t CCodeQueue::GetCount()
{
    CritSectScope hold(m_lock);
    return m_items.size();
}

void CCodeQueue::Clear()
{
    CritSectScope hold(m_lock);
    m_items.clear();
}
