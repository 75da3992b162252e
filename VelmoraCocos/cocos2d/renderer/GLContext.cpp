/*
 * Numbers GL contexts and skips GL calls that would set state already in place. begin and end both
 * change the current id and clear the cache, since a new context shares none of the old one's
 * bindings. For each kind of state a known flag says whether the remembered value may be compared,
 * and invalidation clears just these flags.
 */
#include "cocos2d/renderer/GLContext.h"

namespace cocos2d {

namespace {

uint32_t g_current = 0;
uint32_t g_lastId = 0;

// What the cache believes is bound; 0 and GL_ZERO stand for "unknown" after an invalidation.
GLuint g_texture = 0;
bool g_textureKnown = false;
GLuint g_program = 0;
bool g_programKnown = false;
GLenum g_blendSrc = GL_ZERO;
GLenum g_blendDst = GL_ZERO;
bool g_blendKnown = false;

} // namespace

uint32_t GLContext::current() { return g_current; }

uint32_t GLContext::begin()
{
    // Id 0 means no context, so the count steps over it on wrap-around: 4294967295 goes to 0, then
    // to 1.
    if (++g_lastId == 0)
        ++g_lastId;
    g_current = g_lastId;
    GL::invalidateStateCache();
    return g_current;
}

void GLContext::end()
{
    g_current = 0;
    GL::invalidateStateCache();
}

namespace GL {

void bindTexture2D(GLuint name)
{
    if (g_textureKnown && g_texture == name)
        return;
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, name);
    g_texture = name;
    g_textureKnown = true;
}

void useProgram(GLuint program)
{
    if (g_programKnown && g_program == program)
        return;
    glUseProgram(program);
    g_program = program;
    g_programKnown = true;
}

void blendFunc(GLenum src, GLenum dst)
{
    if (g_blendKnown && g_blendSrc == src && g_blendDst == dst)
        return;
    // GL_ONE with GL_ZERO simply replaces the target, so blending can be off.
    if (src == GL_ONE && dst == GL_ZERO) {
        glDisable(GL_BLEND);
    } else {
        glEnable(GL_BLEND);
        glBlendFunc(src, dst);
    }
    g_blendSrc = src;
    g_blendDst = dst;
    g_blendKnown = true;
}

void invalidateStateCache()
{
    g_textureKnown = false;
    g_programKnown = false;
    g_blendKnown = false;
}

void deleteTexture(GLuint name)
{
    if (g_textureKnown && g_texture == name)
        g_textureKnown = false;
    glDeleteTextures(1, &name);
}

void deleteProgram(GLuint program)
{
    if (g_programKnown && g_program == program)
        g_programKnown = false;
    glDeleteProgram(program);
}

} // namespace GL

} // namespace cocos2d
