// The vertex format of sprites and the blend function of a draw.
#pragma once

#include "cocos2d/math/Color.h"
#include "cocos2d/renderer/GL.h"

namespace cocos2d {

struct Vec3F {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
};

struct Tex2F {
    float u = 0.0f;
    float v = 0.0f;
};

// Position, colour and texture coordinate: 24 bytes, the layout the renderer hands to GL
// (attributes 0, 1 and 2 of GLProgram).
struct V3F_C4B_T2F {
    Vec3F vertices;
    Color4B colors;
    Tex2F texCoords;
};

// A quad's four corners; two triangles, (tl, bl, tr) and (tr, bl, br).
struct V3F_C4B_T2F_Quad {
    V3F_C4B_T2F tl;
    V3F_C4B_T2F bl;
    V3F_C4B_T2F tr;
    V3F_C4B_T2F br;
};

static_assert(sizeof(V3F_C4B_T2F) == 24, "the renderer hands this layout to GL as it is");
static_assert(sizeof(V3F_C4B_T2F_Quad) == 96, "quads are uploaded as arrays");

struct BlendFunc {
    GLenum src = GL_ONE;
    GLenum dst = GL_ONE_MINUS_SRC_ALPHA;

    constexpr bool operator==(const BlendFunc& o) const { return src == o.src && dst == o.dst; }
    constexpr bool operator!=(const BlendFunc& o) const { return !(*this == o); }

    // Nothing blended.
    static const BlendFunc DISABLE;
    // Colours premultiplied by alpha.
    static const BlendFunc ALPHA_PREMULTIPLIED;
    // Straight alpha.
    static const BlendFunc ALPHA_NON_PREMULTIPLIED;
    static const BlendFunc ADDITIVE;
};

inline constexpr BlendFunc BlendFunc::DISABLE{GL_ONE, GL_ZERO};
inline constexpr BlendFunc BlendFunc::ALPHA_PREMULTIPLIED{GL_ONE, GL_ONE_MINUS_SRC_ALPHA};
inline constexpr BlendFunc BlendFunc::ALPHA_NON_PREMULTIPLIED{GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA};
inline constexpr BlendFunc BlendFunc::ADDITIVE{GL_SRC_ALPHA, GL_ONE};

} // namespace cocos2d
