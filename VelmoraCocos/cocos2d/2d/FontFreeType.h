// One face of a TrueType or OpenType font file, opened with FreeType.
//
// A font collection (.ttc, also when linked under another name) opens at face 0, unless
// a text file beside it, named after it plus ".face", names the family to open instead
// ("Noto Sans CJK SC"): the resource links choose faces that way without copying fonts.
//
// Cocos thread only (FreeType's library object is not shared between threads).
#pragma once

#include "cocos2d/base/Ref.h"

#include <string>

typedef struct FT_FaceRec_* FT_Face;
typedef struct FT_LibraryRec_* FT_Library;

namespace cocos2d {

class FontFreeType : public Ref {
public:
    // Opens the face of an existing file given by its full path; null, with a WARNING
    // line, when it is no font FreeType can scale. Not cached: see FontAtlasCache.
    static FontFreeType* create(const std::string& fontPath);

    const std::string& getFontPath() const { return _fontPath; }
    const std::string& getFamilyName() const { return _familyName; }
    int getFaceIndex() const { return _faceIndex; }
    bool hasKerning() const;
    FT_Face getFace() const { return _face; }

    // The family a ".face" file beside the font asks for; empty when none. At most one
    // short line is read.
    static std::string requestedFamily(const std::string& fontPath);

private:
    FontFreeType() = default;
    ~FontFreeType() override;
    bool open(const std::string& fontPath);

    FT_Face _face = nullptr; // owned
    std::string _fontPath;
    std::string _familyName;
    int _faceIndex = 0;
};

// FreeType's library object, made on first use. Cocos thread.
FT_Library FontFreeTypeLibrary();

} // namespace cocos2d
