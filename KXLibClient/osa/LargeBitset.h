// A fixed set of N bits over an enumeration, stored as N/64 64-bit words: value e lives
// in word e/64 at bit e%64. The key-state set of the keyboard is one.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velmora {

template <typename E, size_t N>
class LargeBitset {
    static_assert(N > 0 && N % 64 == 0, "a LargeBitset holds whole 64-bit words");

public:
    static constexpr size_t kBits = N;
    static constexpr size_t kWords = N / 64;

    constexpr LargeBitset() = default;

    // Values outside 0..N-1 are never members; setting one changes nothing.
    constexpr bool test(E e) const
    {
        const long long n = static_cast<long long>(e);
        return inRange(n) && (m_words[n / 64] >> (n % 64) & 1) != 0;
    }
    constexpr void set(E e, bool on = true)
    {
        const long long n = static_cast<long long>(e);
        if (!inRange(n))
            return;
        const uint64_t mask = uint64_t(1) << (n % 64);
        if (on)
            m_words[n / 64] |= mask;
        else
            m_words[n / 64] &= ~mask;
    }
    constexpr void reset(E e) { set(e, false); }
    constexpr void clear()
    {
        for (auto& w : m_words)
            w = 0;
    }
    constexpr bool any() const
    {
        for (auto w : m_words)
            if (w)
                return true;
        return false;
    }
    constexpr bool none() const { return !any(); }

    constexpr uint64_t word(size_t index) const { return index < kWords ? m_words[index] : 0; }
    constexpr void setWord(size_t index, uint64_t bits)
    {
        if (index < kWords)
            m_words[index] = bits;
    }

    // Calls f(E) once per member, in ascending order of value.
    template <typename F>
    constexpr void forEach(F&& f) const
    {
        for (size_t w = 0; w < kWords; ++w) {
            uint64_t bits = m_words[w];
            while (bits) {
                const int b = __builtin_ctzll(bits);
                bits &= bits - 1;
                f(static_cast<E>(w * 64 + static_cast<size_t>(b)));
            }
        }
    }

    // The members that differ between two sets.
    friend constexpr LargeBitset operator^(const LargeBitset& a, const LargeBitset& b)
    {
        LargeBitset out;
        for (size_t w = 0; w < kWords; ++w)
            out.m_words[w] = a.m_words[w] ^ b.m_words[w];
        return out;
    }
    friend constexpr bool operator==(const LargeBitset& a, const LargeBitset& b) = default;

private:
    static constexpr bool inRange(long long n) { return n >= 0 && n < static_cast<long long>(N); }

    uint64_t m_words[kWords] = {};
};

} // namespace velmora
