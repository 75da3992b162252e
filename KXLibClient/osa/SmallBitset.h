// A set of values of a small enumeration, held in one unsigned integer: value n is a
// member when bit n is set. Used for sets of input forms.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <limits>
#include <type_traits>

namespace velmora {

template <typename E, typename Storage>
class SmallBitset {
    static_assert(std::is_unsigned_v<Storage>, "a SmallBitset is stored in an unsigned integer");

public:
    static constexpr int kBits = std::numeric_limits<Storage>::digits;

    constexpr SmallBitset() = default;
    constexpr explicit SmallBitset(Storage bits) : m_bits(bits) {}
    constexpr SmallBitset(std::initializer_list<E> members)
    {
        for (E e : members)
            insert(e);
    }

    constexpr Storage value() const { return m_bits; }
    constexpr bool empty() const { return m_bits == 0; }
    // A value outside the storage is never a member, and inserting it changes nothing.
    constexpr bool contains(E e) const { return inRange(e) && (m_bits & bit(e)) != 0; }
    constexpr void insert(E e)
    {
        if (inRange(e))
            m_bits = static_cast<Storage>(m_bits | bit(e));
    }
    constexpr void erase(E e)
    {
        if (inRange(e))
            m_bits = static_cast<Storage>(m_bits & ~bit(e));
    }
    constexpr void clear() { m_bits = 0; }

    // Calls f(E) once per member, in ascending order of value.
    template <typename F>
    constexpr void forEach(F&& f) const
    {
        for (int n = 0; n < kBits; ++n)
            if (m_bits & (Storage(1) << n))
                f(static_cast<E>(n));
    }

    constexpr SmallBitset& operator|=(SmallBitset other)
    {
        m_bits = static_cast<Storage>(m_bits | other.m_bits);
        return *this;
    }
    constexpr SmallBitset& operator&=(SmallBitset other)
    {
        m_bits = static_cast<Storage>(m_bits & other.m_bits);
        return *this;
    }
    friend constexpr SmallBitset operator|(SmallBitset a, SmallBitset b) { return a |= b; }
    friend constexpr SmallBitset operator&(SmallBitset a, SmallBitset b) { return a &= b; }
    friend constexpr bool operator==(SmallBitset a, SmallBitset b) = default;

private:
    static constexpr bool inRange(E e)
    {
        const long long n = static_cast<long long>(e);
        return n >= 0 && n < kBits;
    }
    static constexpr Storage bit(E e) { return static_cast<Storage>(Storage(1) << static_cast<int>(e)); }

    Storage m_bits = 0;
};

} // namespace velmora
