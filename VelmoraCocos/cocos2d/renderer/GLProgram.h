// A GLSL program: a vertex and a fragment shader, each given the built-in uniform
// declarations first, with fixed attribute locations for the sprite vertex format.
//
// The built-ins every shader may use without declaring them:
//   uniform mat4 CC_PMatrix, CC_MVMatrix, CC_MVPMatrix;
//   uniform vec4 CC_Time, CC_SinTime, CC_CosTime, CC_Random01;
//   uniform sampler2D CC_Texture0, CC_Texture1, CC_Texture2, CC_Texture3;
// and the precision words lowp, mediump and highp, defined away for desktop GLSL. A
// shader that starts with a #version line keeps it first.
//
// The program keeps its sources and attribute bindings, and builds in the current GL
// context: at once when there is one, else at its first use, and again in a new context
// after a window closed. Without a context nothing is checked, so a program can be made
// in a test without a window; a build failure is logged once per context and the
// program then draws nothing.
//
// Cocos thread only.
#pragma once

#include "cocos2d/base/Ref.h"
#include "cocos2d/math/Mat4.h"
#include "cocos2d/renderer/GL.h"

#include <string>
#include <utility>
#include <vector>

namespace cocos2d {

class GLProgram : public Ref {
public:
    enum : GLuint {
        VERTEX_ATTRIB_POSITION = 0,
        VERTEX_ATTRIB_COLOR = 1,
        VERTEX_ATTRIB_TEX_COORD = 2,
    };
    static const char* const ATTRIBUTE_NAME_POSITION;  // "a_position"
    static const char* const ATTRIBUTE_NAME_COLOR;     // "a_color"
    static const char* const ATTRIBUTE_NAME_TEX_COORD; // "a_texCoord"

    static const char* const UNIFORM_NAME_P_MATRIX;   // "CC_PMatrix"
    static const char* const UNIFORM_NAME_MV_MATRIX;  // "CC_MVMatrix"
    static const char* const UNIFORM_NAME_MVP_MATRIX; // "CC_MVPMatrix"
    static const char* const UNIFORM_NAME_TIME;
    static const char* const UNIFORM_NAME_SIN_TIME;
    static const char* const UNIFORM_NAME_COS_TIME;
    static const char* const UNIFORM_NAME_RANDOM01;
    static const char* const UNIFORM_NAME_SAMPLER0; // "CC_Texture0"
    static const char* const UNIFORM_NAME_SAMPLER1;
    static const char* const UNIFORM_NAME_SAMPLER2;
    static const char* const UNIFORM_NAME_SAMPLER3;

    // What goes before every shader's own text.
    static const char* const SHADER_PREFIX;

    // Autoreleased, built from the sources, with the three attributes bound and linked;
    // null when a build in the current context fails.
    static GLProgram* createWithByteArrays(const char* vShaderByteArray, const char* fShaderByteArray);

    // With one reference, held by the caller.
    GLProgram();
    ~GLProgram() override;

    // Keeps the sources (null or empty is refused) and, with a context, compiles them.
    bool initWithByteArrays(const char* vShaderByteArray, const char* fShaderByteArray);
    // Kept and applied at every link.
    void bindAttribLocation(const std::string& attributeName, GLuint index);
    // Binds the three standard attributes.
    void bindPredefinedVertexAttribs();
    // With a context, links now; false when compiling or linking failed.
    bool link();
    // Looks up the built-in uniforms and points the samplers at texture units 0 to 3.
    // Done by every build; calling it again changes nothing.
    void updateUniforms();
    // Builds if this context has not yet, then makes the program current. False when it
    // cannot be built or there is no context.
    bool use();
    // The projection matrix from the director, the model-view matrix given, their
    // product, and the time uniforms, each where the program uses it. After use().
    void setUniformsForBuiltins(const Mat4& modelView);
    void setUniformsForBuiltins(const Mat4& projection, const Mat4& modelView);

    // -1 without a context, or when the program has no such active uniform. After use().
    GLint getUniformLocation(const std::string& name);
    GLint getAttribLocation(const std::string& name);
    void setUniformLocationWith1i(GLint location, GLint i1);
    void setUniformLocationWith1f(GLint location, GLfloat f1);
    void setUniformLocationWith4f(GLint location, GLfloat f1, GLfloat f2, GLfloat f3, GLfloat f4);
    void setUniformLocationWithMatrix4fv(GLint location, const GLfloat* matrix, unsigned int numberOfMatrices);

    // The GL name in the current context; 0 when not built there.
    GLuint getProgram() const;

    // The text of the last build failure; empty when none.
    const std::string& getLastError() const { return _lastError; }

private:
    enum eBuiltin { P_MATRIX, MV_MATRIX, MVP_MATRIX, TIME, SIN_TIME, COS_TIME, RANDOM01, SAMPLER0, SAMPLER1,
                    SAMPLER2, SAMPLER3, BUILTIN_COUNT };

    bool ensureBuilt();
    bool build();
    GLuint compile(GLenum type, const std::string& source);
    void releaseGL();
    static std::string withPrefix(const std::string& source);

    std::string _vertexSource;
    std::string _fragmentSource;
    std::vector<std::pair<std::string, GLuint>> _attributes;

    GLuint _program = 0;
    uint32_t _context = 0;       // the context _program belongs to
    uint32_t _failedContext = 0; // the context a build failed in (not retried there)
    GLint _builtins[BUILTIN_COUNT];
    std::string _lastError;
};

} // namespace cocos2d
