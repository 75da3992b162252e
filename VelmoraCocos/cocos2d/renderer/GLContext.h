// The OpenGL context the cocos thread draws into, and a small cache of the GL state the
// renderer changes most (bound texture, program, blend function).
//
// The window view says when its context becomes current and when it goes. GL objects
// remember the context they were made in: an object made for a window that has closed
// is neither used nor deleted in the next one, whose names would be different objects.
// Without a current context the engine layer makes no GL call at all, so textures and
// programs can be built and scenes visited in tests without a window.
//
// Cocos thread only.
#pragma once

#include "cocos2d/renderer/GL.h"

#include <cstdint>

namespace cocos2d {

class GLContext {
public:
    // The id of the current context; 0 when there is none.
    static uint32_t current();
    // A new context has been made current: returns its id, never 0. Forgets the cached state.
    static uint32_t begin();
    // The current context is about to go away.
    static void end();
};

// State changes through the cache skip what is already set. Code that changes GL state
// behind the cache's back calls invalidateStateCache.
namespace GL {
void bindTexture2D(GLuint name);
void useProgram(GLuint program);
void blendFunc(GLenum src, GLenum dst);
// Forgets what the cache believes is bound: the next call of each kind goes to GL.
void invalidateStateCache();
// The cache forgets a name that is deleted, so that a new object given the same name is bound.
void deleteTexture(GLuint name);
void deleteProgram(GLuint program);
} // namespace GL

} // namespace cocos2d
