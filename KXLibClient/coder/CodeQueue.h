// The coder's work queue: items move through it instead of through recursion, so a deep
// pipeline uses no stack.
#pragma once

#include "coder/CoderTypes.h"
#include "osa/CritSect.h"

#include <cstddef>
#include <deque>

class CCodeQueue {
public:
    CCodeQueue() : m_lock("CCodeQueue") {}

    // engine thread, like every operation here
    void Append(const tCodeQueueItem& item);
    void PushFront(const tCodeQueueItem& item);
    // Removes the front item into `item`; false when the queue is empty.
    bool GetHead(tCodeQueueItem& item);
    size_t GetCount();
    void Clear();

private:
    CritSect m_lock;
    std::deque<tCodeQueueItem> m_items; // guarded by m_lock
};
