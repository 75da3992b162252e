// A small first-in first-out list behind its own lock ("SimpleLockedQueue"), as the
// server's player slots keep one per player.
#pragma once

#include "osa/CritSect.h"

#include <deque>
#include <functional>
#include <vector>

template <typename T>
class CSimpleLockedQueue {
public:
    CSimpleLockedQueue() = default;
    // Copying takes both locks, the lower address first, so that two copies running the
    // other way round cannot deadlock.
    CSimpleLockedQueue(const CSimpleLockedQueue& other)
    {
        CritSectScope hold(other.m_lock);
        m_items = other.m_items;
    }
    CSimpleLockedQueue& operator=(const CSimpleLockedQueue& other)
    {
        if (this == &other)
            return *this;
        const bool thisFirst = std::less<const CSimpleLockedQueue*>()(this, &other);
        CritSectScope first(thisFirst ? m_lock : other.m_lock);
        CritSectScope second(thisFirst ? other.m_lock : m_lock);
        m_items = other.m_items;
        return *this;
    }

    // Any thread, from here on.
    void Push(const T& item)
    {
        CritSectScope hold(m_lock);
        m_items.push_back(item);
    }
    bool Pop(T& item)
    {
        CritSectScope hold(m_lock);
        if (m_items.empty())
            return false;
        item = m_items.front();
        m_items.pop_front();
        return true;
    }
    // Every item, oldest first, leaving the queue empty.
    std::vector<T> TakeAll()
    {
        CritSectScope hold(m_lock);
        std::vector<T> items(m_items.begin(), m_items.end());
        m_items.clear();
        return items;
    }
    size_t Size() const
    {
        CritSectScope hold(m_lock);
        return m_items.size();
    }
    void Clear()
    {
        CritSectScope hold(m_lock);
        m_items.clear();
    }

private:
    mutable CritSect m_lock{"SimpleLockedQueue"};
    std::deque<T> m_items; // guarded by m_lock
};
