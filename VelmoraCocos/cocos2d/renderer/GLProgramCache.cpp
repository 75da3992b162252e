/*
 * Keeps a map from name to retained GLProgram in one instance made on first request. A lookup that
 * misses falls through to makeBuiltin, which knows a single name, builds its program and stores it
 * for later lookups. Each entry holds one reference, given back when the entry is replaced or
 * removed or the cache is destroyed.
 */
#include "cocos2d/renderer/GLProgramCache.h"

#include "cocos2d/renderer/GLProgram.h"

namespace cocos2d {

const char* const GLProgramCache::SHADER_NAME_POSITION_TEXTURE_COLOR_NO_MVP = "ShaderPositionTextureColor_noMVP";

// The vertex data supplies three position floats and GL fills in 1 for the fourth, so the
// translation in CC_PMatrix applies.
const char* const GLProgramCache::VERTEX_SHADER_POSITION_TEXTURE_COLOR_NO_MVP = R"(
attribute vec4 a_position;
attribute vec4 a_color;
attribute vec2 a_texCoord;
varying lowp vec4 v_fragmentColor;
varying mediump vec2 v_texCoord;
void main()
{
    gl_Position = CC_PMatrix * a_position;
    v_fragmentColor = a_color;
    v_texCoord = a_texCoord;
}
)";

namespace {

GLProgramCache* g_cache = nullptr;

const char* const kPositionTextureColorFragment = R"(
varying lowp vec4 v_fragmentColor;
varying mediump vec2 v_texCoord;
void main()
{
    gl_FragColor = v_fragmentColor * texture2D(CC_Texture0, v_texCoord);
}
)";

} // namespace

GLProgramCache* GLProgramCache::getInstance()
{
    if (!g_cache)
        g_cache = new GLProgramCache();
    return g_cache;
}

void GLProgramCache::destroyInstance()
{
    delete g_cache;
    g_cache = nullptr;
}

GLProgramCache::~GLProgramCache()
{
    for (auto& entry : _programs)
        entry.second->release();
}

void GLProgramCache::addGLProgram(GLProgram* program, const std::string& key)
{
    if (!program)
        return;
    // Retained before the old entry is released: adding the same program again under its key takes
    // the cache's count from one to two and back, never to zero.
    program->retain();
    auto found = _programs.find(key);
    if (found != _programs.end()) {
        found->second->release();
        found->second = program;
        return;
    }
    _programs.emplace(key, program);
}

GLProgram* GLProgramCache::getGLProgram(const std::string& key)
{
    auto found = _programs.find(key);
    if (found != _programs.end())
        return found->second;
    return makeBuiltin(key);
}

void GLProgramCache::removeGLProgram(const std::string& key)
{
    auto found = _programs.find(key);
    if (found == _programs.end())
        return;
    found->second->release();
    _programs.erase(found);
}

GLProgram* GLProgramCache::makeBuiltin(const std::string& key)
{
    const char* vertex = nullptr;
    const char* fragment = nullptr;
    if (key == SHADER_NAME_POSITION_TEXTURE_COLOR_NO_MVP) {
        vertex = VERTEX_SHADER_POSITION_TEXTURE_COLOR_NO_MVP;
        fragment = kPositionTextureColorFragment;
    } else {
        return nullptr;
    }
    GLProgram* program = GLProgram::createWithByteArrays(vertex, fragment);
    // A failed build is not stored, so the next request for the key tries again.
    if (!program)
        return nullptr;
    _programs.emplace(key, program);
    // The program comes autoreleased; this reference keeps it alive for the map.
    program->retain();
    return program;
}

} // namespace cocos2d
