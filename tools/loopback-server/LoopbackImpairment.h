// What becomes of each media datagram the loopback server sends by RTP, when it is told
// to lose, delay or reorder a share of them: drawn from a generator of its own, so a run
// with the same seed makes the same choices.
#pragma once

#include <cstdint>
#include <random>

enum class eLoopbackImpairment {
    Send,    // as it comes
    Drop,    // never sent
    Delay,   // sent after the set delay
    Reorder, // held back and sent after the next one
};

class CLoopbackImpairment {
public:
    CLoopbackImpairment(double dropShare, double delayShare, double reorderShare, uint32_t seed);

    bool Active() const { return m_drop > 0.0 || m_delay > 0.0 || m_reorder > 0.0; }
    // One draw: drop below the drop share, delay below drop + delay, and so on.
    eLoopbackImpairment Next();

private:
    double m_drop;
    double m_delay;
    double m_reorder;
    std::mt19937 m_generator;
    std::uniform_real_distribution<double> m_unit{0.0, 1.0};
};
