// Colours: 8-bit RGB and RGBA, and floating-point RGBA (0 to 1).
#pragma once

#include <cstdint>

namespace cocos2d {

// Declared ahead because the converting constructors below name these types before they are
// defined.
struct Color4B;
struct Color4F;

// Three opaque channels; a default one is black.
struct Color3B {
    uint8_t r = 0;
    uint8_t g = 0;
    uint8_t b = 0;

    constexpr Color3B() = default;
    constexpr Color3B(uint8_t red, uint8_t green, uint8_t blue) : r(red), g(green), b(blue) {}
    // Explicit because the result has no alpha channel, so the conversion loses that part of the
    // colour.
    explicit Color3B(const Color4B& color);

    constexpr bool operator==(const Color3B& o) const { return r == o.r && g == o.g && b == o.b; }
    constexpr bool operator!=(const Color3B& o) const { return !(*this == o); }

    // Only declared here, since a class is incomplete inside its own body and cannot hold a
    // constexpr object of itself.
    static const Color3B WHITE;
    static const Color3B BLACK;
    static const Color3B RED;
    static const Color3B GREEN;
    static const Color3B BLUE;
    static const Color3B YELLOW;
    static const Color3B MAGENTA;
    static const Color3B ORANGE;
    static const Color3B GRAY;
};

// A default value is transparent black, with alpha 0, unlike Color3B, which has no alpha to be
// zero.
struct Color4B {
    uint8_t r = 0;
    uint8_t g = 0;
    uint8_t b = 0;
    uint8_t a = 0;

    constexpr Color4B() = default;
    constexpr Color4B(uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha) : r(red), g(green), b(blue), a(alpha) {}
    // Color3B carries no alpha, so it comes from the second argument and is opaque when left out:
    // (10, 20, 30) becomes (10, 20, 30, 255).
    explicit Color4B(const Color3B& color, uint8_t alpha = 255) : r(color.r), g(color.g), b(color.b), a(alpha) {}
    // Each channel scaled by 255 and rounded, clamped to 0..255.
    explicit Color4B(const Color4F& color);

    // Alpha takes part, so a default value differs from opaque black (0, 0, 0, 255).
    constexpr bool operator==(const Color4B& o) const { return r == o.r && g == o.g && b == o.b && a == o.a; }
    constexpr bool operator!=(const Color4B& o) const { return !(*this == o); }

    static const Color4B WHITE;
    static const Color4B BLACK;
    static const Color4B RED;
    static const Color4B GREEN;
    static const Color4B BLUE;
    static const Color4B YELLOW;
    static const Color4B MAGENTA;
    static const Color4B ORANGE;
    static const Color4B GRAY;
};

struct Color4F {
    float r = 0.0f;
    float g = 0.0f;
    float b = 0.0f;
    float a = 0.0f;

    constexpr Color4F() = default;
    // Stores the channels as given, with no clamping to 0..1.
    constexpr Color4F(float red, float green, float blue, float alpha) : r(red), g(green), b(blue), a(alpha) {}
    explicit Color4F(const Color3B& color, float alpha = 1.0f);
    explicit Color4F(const Color4B& color);

    // Exact float comparison: a channel that is off by rounding makes the colours differ, and NaN
    // equals nothing, itself included.
    constexpr bool operator==(const Color4F& o) const { return r == o.r && g == o.g && b == o.b && a == o.a; }
    constexpr bool operator!=(const Color4F& o) const { return !(*this == o); }

    static const Color4F WHITE;
    static const Color4F BLACK;
    static const Color4F RED;
    static const Color4F GREEN;
    static const Color4F BLUE;
    static const Color4F YELLOW;
    static const Color4F MAGENTA;
    static const Color4F ORANGE;
    static const Color4F GRAY;
};

} // namespace cocos2d
