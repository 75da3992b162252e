// A time source that tests set and advance by hand, for components that take an
// OSATimeProvider. Safe to read from several threads.
#pragma once

#include "osa/OSATime.h"

#include <atomic>
#include <cstdint>

namespace kxtest {

class FakeClock : public OSATimeProvider {
public:
    explicit FakeClock(uint32_t start = 1000) : m_now(start) {}
    uint32_t GetTime() override { return m_now.load(); }
    void AboutToWait(uint32_t) override {}
    void Set(uint32_t now) { m_now.store(now); }
    void Advance(uint32_t ms) { m_now.fetch_add(ms); }

private:
    std::atomic<uint32_t> m_now;
};

} // namespace kxtest
