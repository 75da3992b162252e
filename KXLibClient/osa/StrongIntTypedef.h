// An integer typed by a tag, so that indices of different kinds (gamepad slots, fire
// buttons, HUD items, ...) cannot be mixed up. Invalid is the value that means none; a
// default-constructed index holds it.
#pragma once

#include <compare>
#include <cstddef>
#include <functional>

template <typename T, typename Tag, T Invalid>
class StrongIntTypedef {
public:
    using value_type = T;
    static constexpr T kInvalid = Invalid;

    constexpr StrongIntTypedef() = default;
    constexpr explicit StrongIntTypedef(T value) : m_value(value) {}

    constexpr T get() const { return m_value; }
    constexpr bool isValid() const { return m_value != Invalid; }
    static constexpr StrongIntTypedef invalid() { return StrongIntTypedef(); }

    friend constexpr auto operator<=>(const StrongIntTypedef&, const StrongIntTypedef&) = default;
    friend constexpr bool operator==(const StrongIntTypedef&, const StrongIntTypedef&) = default;

private:
    T m_value = Invalid;
};

template <typename T, typename Tag, T Invalid>
struct std::hash<StrongIntTypedef<T, Tag, Invalid>> {
    size_t operator()(const StrongIntTypedef<T, Tag, Invalid>& index) const noexcept
    {
        return std::hash<T>()(index.get());
    }
};
