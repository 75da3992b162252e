/*
 * Compiles and links shader programs from source text it keeps, and feeds their uniforms. With a
 * current context the build happens at creation; without one creation only stores the sources, and
 * the first use() under a context builds. ensureBuilt decides this by comparing the context id
 * stored at the last build, or at the last failure, with the current one, so a program is built
 * anew after the window's context changes. Locations and uniform values belong to one build and
 * have to be fetched and set again after the next.
 */
#include "cocos2d/renderer/GLProgram.h"

#include "cocos2d/base/CocosThread.h"
#include "cocos2d/base/Director.h"
#include "cocos2d/renderer/GLContext.h"

#include "log/KXLog.h"

#include <chrono>
#include <cmath>
#include <new>
#include <random>

namespace cocos2d {

const char* const GLProgram::ATTRIBUTE_NAME_POSITION = "a_position";
const char* const GLProgram::ATTRIBUTE_NAME_COLOR = "a_color";
const char* const GLProgram::ATTRIBUTE_NAME_TEX_COORD = "a_texCoord";

const char* const GLProgram::UNIFORM_NAME_P_MATRIX = "CC_PMatrix";
const char* const GLProgram::UNIFORM_NAME_MV_MATRIX = "CC_MVMatrix";
const char* const GLProgram::UNIFORM_NAME_MVP_MATRIX = "CC_MVPMatrix";
const char* const GLProgram::UNIFORM_NAME_TIME = "CC_Time";
const char* const GLProgram::UNIFORM_NAME_SIN_TIME = "CC_SinTime";
const char* const GLProgram::UNIFORM_NAME_COS_TIME = "CC_CosTime";
const char* const GLProgram::UNIFORM_NAME_RANDOM01 = "CC_Random01";
const char* const GLProgram::UNIFORM_NAME_SAMPLER0 = "CC_Texture0";
const char* const GLProgram::UNIFORM_NAME_SAMPLER1 = "CC_Texture1";
const char* const GLProgram::UNIFORM_NAME_SAMPLER2 = "CC_Texture2";
const char* const GLProgram::UNIFORM_NAME_SAMPLER3 = "CC_Texture3";

// The precision qualifiers are defined away, so sources that carry them on their variables also
// compile as desktop GLSL. The uniform names must stay equal to the UNIFORM_NAME constants, which
// build looks up by string.
const char* const GLProgram::SHADER_PREFIX = "#define lowp\n"
                                             "#define mediump\n"
                                             "#define highp\n"
                                             "uniform mat4 CC_PMatrix;\n"
                                             "uniform mat4 CC_MVMatrix;\n"
                                             "uniform mat4 CC_MVPMatrix;\n"
                                             "uniform vec4 CC_Time;\n"
                                             "uniform vec4 CC_SinTime;\n"
                                             "uniform vec4 CC_CosTime;\n"
                                             "uniform vec4 CC_Random01;\n"
                                             "uniform sampler2D CC_Texture0;\n"
                                             "uniform sampler2D CC_Texture1;\n"
                                             "uniform sampler2D CC_Texture2;\n"
                                             "uniform sampler2D CC_Texture3;\n";

namespace {

// The order must match the builtin indices: build stores the location of entry i in _builtins[i],
// and the setters read it back as _builtins[P_MATRIX] and so on.
const char* const kBuiltinNames[] = {
    GLProgram::UNIFORM_NAME_P_MATRIX, GLProgram::UNIFORM_NAME_MV_MATRIX, GLProgram::UNIFORM_NAME_MVP_MATRIX,
    GLProgram::UNIFORM_NAME_TIME,     GLProgram::UNIFORM_NAME_SIN_TIME,  GLProgram::UNIFORM_NAME_COS_TIME,
    GLProgram::UNIFORM_NAME_RANDOM01, GLProgram::UNIFORM_NAME_SAMPLER0,  GLProgram::UNIFORM_NAME_SAMPLER1,
    GLProgram::UNIFORM_NAME_SAMPLER2, GLProgram::UNIFORM_NAME_SAMPLER3,
};

// Seconds since the first program asked, for the time uniforms.
float SecondsRunning()
{
    // The steady clock does not jump when the system time is changed, so the time uniforms never
    // run backwards.
    static const auto start = std::chrono::steady_clock::now();
    return std::chrono::duration<float>(std::chrono::steady_clock::now() - start).count();
}

std::string InfoLog(GLuint object, bool isProgram)
{
    GLint length = 0;
    if (isProgram)
        glGetProgramiv(object, GL_INFO_LOG_LENGTH, &length);
    else
        glGetShaderiv(object, GL_INFO_LOG_LENGTH, &length);
    // GL counts the terminating null in the length, so 1 is an empty log. For "ab" and a newline,
    // length is 4 and written is 3; the loop below then cuts the newline.
    if (length <= 1)
        return {};
    std::string text(static_cast<size_t>(length), '\0');
    GLsizei written = 0;
    if (isProgram)
        glGetProgramInfoLog(object, length, &written, text.data());
    else
        glGetShaderInfoLog(object, length, &written, text.data());
    text.resize(written > 0 ? static_cast<size_t>(written) : 0);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\0'))
        text.pop_back();
    return text;
}

} // namespace

GLProgram* GLProgram::createWithByteArrays(const char* vShaderByteArray, const char* fShaderByteArray)
{
    auto* program = new (std::nothrow) GLProgram();
    if (!program)
        return nullptr;
    // With a context, initWithByteArrays has already built the program and link finds it ready.
    // Without one both succeed untested, so a non-null result does not prove that the shaders
    // compile.
    if (!program->initWithByteArrays(vShaderByteArray, fShaderByteArray) || !program->link()) {
        delete program;
        return nullptr;
    }
    program->updateUniforms();
    // The caller gets a reference it does not own and must retain the program to keep it beyond
    // the autorelease pool's next clearing.
    program->autorelease();
    return program;
}

GLProgram::GLProgram()
{
    // -1 is GL's answer for a uniform the program does not have; 0 is a valid location, which is
    // why the setters test for >= 0.
    for (GLint& location : _builtins)
        location = -1;
    // Done in the constructor so that the fixed attribute indices are recorded before any build
    // can link.
    bindPredefinedVertexAttribs();
}

GLProgram::~GLProgram() { releaseGL(); }

// Forgets the built program, and deletes it in GL only if its own context is current: one built in
// context 1 and released under context 2, or under none, just has its fields cleared. Sources and
// attribute bindings stay, so ensureBuilt can build again.
void GLProgram::releaseGL()
{
    if (_program && _context == GLContext::current())
        GL::deleteProgram(_program);
    _program = 0;
    _context = 0;
    for (GLint& location : _builtins)
        location = -1;
}

std::string GLProgram::withPrefix(const std::string& source)
{
    // A #version line must stay the first thing in the shader.
    size_t start = source.find_first_not_of(" \t\r\n");
    if (start != std::string::npos && source.compare(start, 8, "#version") == 0) {
        // The prefix goes in right after the version line: "#version 120", newline, "void main..."
        // becomes the version line, the prefix, then "void main...". A version line without a
        // newline gets one first, or the prefix's first #define would run into it.
        const size_t end = source.find('\n', start);
        if (end == std::string::npos)
            return source + "\n" + SHADER_PREFIX;
        return source.substr(0, end + 1) + SHADER_PREFIX + source.substr(end + 1);
    }
    return std::string(SHADER_PREFIX) + source;
}

// cocos thread
bool GLProgram::initWithByteArrays(const char* vShaderByteArray, const char* fShaderByteArray)
{
    assertOnCocosThread();
    if (!vShaderByteArray || !*vShaderByteArray || !fShaderByteArray || !*fShaderByteArray) {
        KXLogLine(LOG_LEVEL_ERROR, "GLProgram: a shader source is missing");
        return false;
    }
    // The old program goes before the sources change; otherwise ensureBuilt would find it valid
    // for this context and keep using it.
    releaseGL();
    _vertexSource = vShaderByteArray;
    _fragmentSource = fShaderByteArray;
    // New sources deserve a new attempt, even in the context where the previous ones failed.
    _failedContext = 0;
    _lastError.clear();
    if (!GLContext::current())
        return true;
    // Compiling now tells the caller at once about a shader that cannot work.
    return build();
}

void GLProgram::bindAttribLocation(const std::string& attributeName, GLuint index)
{
    // A known name has its index overwritten, so _attributes holds one entry per name. GL sees the
    // entries only when build links.
    for (auto& attribute : _attributes) {
        if (attribute.first == attributeName) {
            attribute.second = index;
            return;
        }
    }
    _attributes.emplace_back(attributeName, index);
    // A later link takes it; rebuild now when the program is already linked here.
    if (_program && _context == GLContext::current())
        releaseGL();
}

void GLProgram::bindPredefinedVertexAttribs()
{
    bindAttribLocation(ATTRIBUTE_NAME_POSITION, VERTEX_ATTRIB_POSITION);
    bindAttribLocation(ATTRIBUTE_NAME_COLOR, VERTEX_ATTRIB_COLOR);
    bindAttribLocation(ATTRIBUTE_NAME_TEX_COORD, VERTEX_ATTRIB_TEX_COORD);
}

bool GLProgram::link()
{
    if (_vertexSource.empty())
        return false;
    // Success here means no more than that there are sources; the real link waits for a context.
    if (!GLContext::current())
        return true;
    return ensureBuilt();
}

void GLProgram::updateUniforms()
{
    if (!GLContext::current())
        return;
    // build looks up the builtin locations itself, so having a built program is all that is
    // needed.
    ensureBuilt();
}

// Returns a shader the caller must delete, or 0. The compiler's message is kept in _lastError and
// logged before the shader that holds it is deleted.
GLuint GLProgram::compile(GLenum type, const std::string& source)
{
    const GLuint shader = glCreateShader(type);
    if (!shader)
        return 0;
    const std::string text = withPrefix(source);
    const GLchar* sources[] = {text.c_str()};
    // GL copies the text during this call, so the local string may go afterwards. Null lengths
    // mean the strings end at their null character.
    glShaderSource(shader, 1, sources, nullptr);
    glCompileShader(shader);
    GLint status = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
    if (status != GL_TRUE) {
        _lastError = InfoLog(shader, false);
        KXLogLine(LOG_LEVEL_ERROR, "GLProgram: the %s shader does not compile: %s",
                  type == GL_VERTEX_SHADER ? "vertex" : "fragment", _lastError.c_str());
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}

// cocos thread, with a current context
bool GLProgram::build()
{
    releaseGL();
    _lastError.clear();
    const uint32_t context = GLContext::current();
    const GLuint vertex = compile(GL_VERTEX_SHADER, _vertexSource);
    // The fragment shader is not tried after a vertex failure, so _lastError keeps the first
    // message.
    const GLuint fragment = vertex ? compile(GL_FRAGMENT_SHADER, _fragmentSource) : 0;
    if (!vertex || !fragment) {
        if (vertex)
            glDeleteShader(vertex);
        // Remembering the context stops ensureBuilt from compiling and logging the same broken
        // shader on every use.
        _failedContext = context;
        return false;
    }
    const GLuint program = glCreateProgram();
    glAttachShader(program, vertex);
    glAttachShader(program, fragment);
    // Bindings take effect at the next link, so they have to be made before glLinkProgram.
    for (const auto& attribute : _attributes)
        glBindAttribLocation(program, attribute.second, attribute.first.c_str());
    glLinkProgram(program);
    // The program keeps what it needs; the shaders go once it is linked.
    glDetachShader(program, vertex);
    glDetachShader(program, fragment);
    glDeleteShader(vertex);
    glDeleteShader(fragment);
    GLint status = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &status);
    if (status != GL_TRUE) {
        _lastError = InfoLog(program, true);
        KXLogLine(LOG_LEVEL_ERROR, "GLProgram: the program does not link: %s", _lastError.c_str());
        // Deleted directly, since this name was never bound through the state cache.
        glDeleteProgram(program);
        _failedContext = context;
        return false;
    }
    _program = program;
    _context = context;
    _failedContext = 0;
    for (int i = 0; i < BUILTIN_COUNT; ++i)
        _builtins[i] = glGetUniformLocation(_program, kBuiltinNames[i]);
    // glUniform1i writes to the bound program, so it is bound first, through the cache to keep
    // that correct. A successful build therefore leaves this program in use.
    GL::useProgram(_program);
    // CC_Texture0 to CC_Texture3 read texture units 0 to 3. This relies on the four sampler
    // indices being consecutive; samplers the linker dropped have location -1 and are skipped.
    for (int unit = 0; unit < 4; ++unit)
        if (_builtins[SAMPLER0 + unit] >= 0)
            glUniform1i(_builtins[SAMPLER0 + unit], unit);
    return true;
}

// True when a program for the current context is ready, building it if necessary. Everything that
// needs a usable program comes through here.
bool GLProgram::ensureBuilt()
{
    const uint32_t context = GLContext::current();
    if (!context || _vertexSource.empty())
        return false;
    if (_program && _context == context)
        return true;
    // After a failure in context 3, calls under context 3 return false at once, until another
    // context is current or initWithByteArrays supplies new sources.
    if (_failedContext == context)
        return false;
    return build();
}

// cocos thread
bool GLProgram::use()
{
    if (!ensureBuilt())
        return false;
    GL::useProgram(_program);
    return true;
}

void GLProgram::setUniformsForBuiltins(const Mat4& modelView)
{
    Mat4 projection;
    if (Director* director = Director::getInstanceIfExists())
        projection = director->getMatrix(Director::MATRIX_STACK_TYPE::MATRIX_STACK_PROJECTION);
    setUniformsForBuiltins(projection, modelView);
}

void GLProgram::setUniformsForBuiltins(const Mat4& projection, const Mat4& modelView)
{
    // Unlike the setters that take a location, this neither builds nor binds: call use() first, or
    // the values below go to whichever program is bound.
    if (!_program || _context != GLContext::current())
        return;
    if (_builtins[P_MATRIX] >= 0)
        glUniformMatrix4fv(_builtins[P_MATRIX], 1, GL_FALSE, projection.m);
    if (_builtins[MV_MATRIX] >= 0)
        glUniformMatrix4fv(_builtins[MV_MATRIX], 1, GL_FALSE, modelView.m);
    if (_builtins[MVP_MATRIX] >= 0) {
        // The model-view matrix stands on the right, so it is applied to a vertex before the
        // projection.
        const Mat4 mvp = projection * modelView;
        glUniformMatrix4fv(_builtins[MVP_MATRIX], 1, GL_FALSE, mvp.m);
    }
    if (_builtins[TIME] >= 0 || _builtins[SIN_TIME] >= 0 || _builtins[COS_TIME] >= 0) {
        // Read once, so that the three uniforms agree. At t = 8, CC_Time is (0.8, 8, 16, 32) and
        // CC_SinTime holds the sines of 1, 2, 4 and 8.
        const float t = SecondsRunning();
        if (_builtins[TIME] >= 0)
            glUniform4f(_builtins[TIME], t / 10.0f, t, t * 2.0f, t * 4.0f);
        if (_builtins[SIN_TIME] >= 0)
            glUniform4f(_builtins[SIN_TIME], std::sin(t / 8.0f), std::sin(t / 4.0f), std::sin(t / 2.0f), std::sin(t));
        if (_builtins[COS_TIME] >= 0)
            glUniform4f(_builtins[COS_TIME], std::cos(t / 8.0f), std::cos(t / 4.0f), std::cos(t / 2.0f), std::cos(t));
    }
    if (_builtins[RANDOM01] >= 0) {
        // One generator serves all programs. Its fixed seed makes the number sequence repeat from
        // run to run, while each call draws four fresh values.
        static std::minstd_rand random(12345);
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        glUniform4f(_builtins[RANDOM01], unit(random), unit(random), unit(random), unit(random));
    }
}

GLint GLProgram::getUniformLocation(const std::string& name)
{
    // Does not build: before the first use() in a context the answer is -1, which the setters
    // below ignore.
    if (!_program || _context != GLContext::current())
        return -1;
    return glGetUniformLocation(_program, name.c_str());
}

GLint GLProgram::getAttribLocation(const std::string& name)
{
    if (!_program || _context != GLContext::current())
        return -1;
    return glGetAttribLocation(_program, name.c_str());
}

void GLProgram::setUniformLocationWith1i(GLint location, GLint i1)
{
    // use() comes first because glUniform1i writes to the bound program; it stays bound
    // afterwards. The other setters work the same way.
    if (location >= 0 && use())
        glUniform1i(location, i1);
}

void GLProgram::setUniformLocationWith1f(GLint location, GLfloat f1)
{
    if (location >= 0 && use())
        glUniform1f(location, f1);
}

void GLProgram::setUniformLocationWith4f(GLint location, GLfloat f1, GLfloat f2, GLfloat f3, GLfloat f4)
{
    if (location >= 0 && use())
        glUniform4f(location, f1, f2, f3, f4);
}

void GLProgram::setUniformLocationWithMatrix4fv(GLint location, const GLfloat* matrix, unsigned int numberOfMatrices)
{
    // The matrix pointer must cover 16 floats per matrix, so 32 for a count of 2.
    if (location >= 0 && matrix && use())
        glUniformMatrix4fv(location, static_cast<GLsizei>(numberOfMatrices), GL_FALSE, matrix);
}

// Gives 0 for a program built in another context, where its name could belong to a different
// object.
GLuint GLProgram::getProgram() const { return _context && _context == GLContext::current() ? _program : 0; }

} // namespace cocos2d
