/*
 * Opens font files with FreeType and wraps the chosen face in a reference-counted object. create
 * allocates the object and lets open do the work: load the first face, switch to the family named
 * in the side file if there is one, then check that the face scales and has a Unicode map. The
 * object takes over the face as the last step, so a failed open closes its own face and leaves the
 * object empty for release. Every face comes from one library object started on first use.
 */
#include "cocos2d/2d/FontFreeType.h"

#include "log/KXLog.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdio>
#include <new>

namespace cocos2d {

namespace {

constexpr size_t kLongestFamilyName = 255;

} // namespace

// The initialiser runs once, and its result is kept even when it is null: after a failed start
// every later call returns null without trying again.
FT_Library FontFreeTypeLibrary()
{
    // Kept to the end of the process: faces may be released from other statics' destructors.
    static FT_Library library = [] {
        FT_Library made = nullptr;
        if (FT_Init_FreeType(&made) != 0) {
            KXLogLine(LOG_LEVEL_ERROR, "Fonts: FreeType could not be started");
            return static_cast<FT_Library>(nullptr);
        }
        return made;
    }();
    return library;
}

FontFreeType* FontFreeType::create(const std::string& fontPath)
{
    auto* font = new (std::nothrow) FontFreeType();
    if (!font)
        return nullptr;
    if (!font->open(fontPath)) {
        font->release();
        return nullptr;
    }
    font->autorelease();
    return font;
}

FontFreeType::~FontFreeType()
{
    if (_face)
        FT_Done_Face(_face);
}

std::string FontFreeType::requestedFamily(const std::string& fontPath)
{
    FILE* file = std::fopen((fontPath + ".face").c_str(), "rb");
    if (!file)
        return std::string();
    // One byte more than the longest name, so that an overlong line shows itself: 255 bytes
    // without a line end are accepted as a name, while 256 mean there is more and give an empty
    // result.
    char buffer[kLongestFamilyName + 1];
    const size_t length = std::fread(buffer, 1, sizeof buffer, file);
    std::fclose(file);
    std::string name(buffer, length);
    const size_t end = name.find_first_of("\r\n");
    if (end != std::string::npos)
        name.resize(end);
    else if (length > kLongestFamilyName)
        return std::string(); // not a family name
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t'))
        name.pop_back();
    return name;
}

bool FontFreeType::open(const std::string& fontPath)
{
    _fontPath = fontPath;
    FT_Library library = FontFreeTypeLibrary();
    if (!library)
        return false;
    FT_Face face = nullptr;
    const FT_Error error = FT_New_Face(library, fontPath.c_str(), 0, &face);
    if (error == FT_Err_Cannot_Open_Resource) {
        KXLogLine(LOG_LEVEL_WARNING, "Fonts: \"%s\" cannot be opened", fontPath.c_str());
        return false;
    }
    if (error != 0) {
        KXLogLine(LOG_LEVEL_WARNING, "Fonts: \"%s\" is not a font file", fontPath.c_str());
        return false;
    }
    const std::string wanted = requestedFamily(fontPath);
    // The comparison is exact, including case. A face without a family name counts as a mismatch,
    // so the search runs for it too.
    if (!wanted.empty() && (!face->family_name || wanted != face->family_name)) {
        const FT_Long faces = face->num_faces;
        FT_Face chosen = nullptr;
        // Starts at 1 because face 0 has just been compared. A face that fails to load is skipped
        // and one that does not match is closed at once, so at most one extra face stays open
        // after the loop.
        for (FT_Long i = 1; i < faces && !chosen; ++i) {
            FT_Face candidate = nullptr;
            if (FT_New_Face(library, fontPath.c_str(), i, &candidate) != 0)
                continue;
            if (candidate->family_name && wanted == candidate->family_name)
                chosen = candidate;
            else
                FT_Done_Face(candidate);
        }
        if (chosen) {
            FT_Done_Face(face);
            face = chosen;
        } else {
            KXLogLine(LOG_LEVEL_WARNING, "Fonts: \"%s\" has no face of the family \"%s\", using its first",
                      fontPath.c_str(), wanted.c_str());
        }
    }
    if (!FT_IS_SCALABLE(face)) {
        KXLogLine(LOG_LEVEL_WARNING, "Fonts: \"%s\" is not a scalable font", fontPath.c_str());
        FT_Done_Face(face);
        return false;
    }
    if (FT_Select_Charmap(face, FT_ENCODING_UNICODE) != 0) {
        KXLogLine(LOG_LEVEL_WARNING, "Fonts: \"%s\" has no Unicode character map", fontPath.c_str());
        FT_Done_Face(face);
        return false;
    }
    _face = face;
    // FreeType keeps the index within the file in the low 16 bits of face_index; the higher bits
    // number a named instance of a variable font.
    _faceIndex = static_cast<int>(face->face_index & 0xFFFF);
    _familyName = face->family_name ? face->family_name : "";
    return true;
}

bool FontFreeType::hasKerning() const { return _face && FT_HAS_KERNING(_face); }

} // namespace cocos2d
