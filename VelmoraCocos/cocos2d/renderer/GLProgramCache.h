// Programs by name: the engine layer's own (the sprite's, made on first use) and those
// the client adds. Each named program is retained by the cache. Cocos thread only.
#pragma once

#include <string>
#include <unordered_map>

namespace cocos2d {

class GLProgram;

class GLProgramCache {
public:
    // Sprites: position already in world space, so only CC_PMatrix is applied; the
    // vertex colour times the texture.
    static const char* const SHADER_NAME_POSITION_TEXTURE_COLOR_NO_MVP;
    // That program's vertex stage, for programs that differ only in how they colour
    // (the labels' alpha-only atlas).
    static const char* const VERTEX_SHADER_POSITION_TEXTURE_COLOR_NO_MVP;

    static GLProgramCache* getInstance();
    // Releases every program (tests; the end of the process).
    static void destroyInstance();

    // Retains the program under the key, replacing (and releasing) one already there.
    void addGLProgram(GLProgram* program, const std::string& key);
    // The program under the key; the engine layer's own are made on first use. Null
    // when there is none.
    GLProgram* getGLProgram(const std::string& key);
    void removeGLProgram(const std::string& key);

private:
    GLProgramCache() = default;
    ~GLProgramCache();
    GLProgram* makeBuiltin(const std::string& key);

    std::unordered_map<std::string, GLProgram*> _programs; // retained
};

} // namespace cocos2d
