// Textures by key: image files found through the resource search paths (FileUtils),
// kept under their full path, and images handed over with a key of the caller's choosing. The director owns the one the engine layer uses
// (Director::getTextureCache). Each cached texture is retained by the cache.
// Cocos thread only.
#pragma once

#include "cocos2d/base/Ref.h"

#include <string>
#include <unordered_map>

namespace cocos2d {

class Image;
class Texture2D;

class TextureCache : public Ref {
public:
    TextureCache() = default;
    ~TextureCache() override;

    // The texture of the image file of that name (a resource name or an absolute path),
    // decoded on the first call; null (with a log line) when there is no such file, the
    // name is refused, or the file cannot be read or decoded.
    Texture2D* addImage(const std::string& path);
    // A texture of the image under the key, or the one already there.
    Texture2D* addImage(Image* image, const std::string& key);
    Texture2D* getTextureForKey(const std::string& key) const;

    void removeTexture(Texture2D* texture);
    void removeTextureForKey(const std::string& key);
    // Those only the cache still holds.
    void removeUnusedTextures();
    void removeAllTextures();
    size_t getTextureCount() const { return _textures.size(); }

private:
    std::unordered_map<std::string, Texture2D*> _textures; // retained
};

} // namespace cocos2d
