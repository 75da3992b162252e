/*
 * Turns image files and ready-made images into shared textures, held in one map from key to
 * texture. Loading by name resolves the name to a full path, decodes the file and hands the image
 * to the keyed overload, which makes the texture and stores it. Each map entry owns one reference
 * and every removal releases it, so returned pointers are borrowed: a caller that keeps one must
 * retain it.
 */
#include "cocos2d/renderer/TextureCache.h"

#include "cocos2d/base/CocosThread.h"
#include "cocos2d/platform/FileUtils.h"
#include "cocos2d/platform/Image.h"
#include "cocos2d/renderer/Texture2D.h"

#include "log/KXLog.h"

#include <new>

namespace cocos2d {

TextureCache::~TextureCache() { removeAllTextures(); }

// cocos thread
Texture2D* TextureCache::addImage(const std::string& path)
{
    assertOnCocosThread();
    // Tried before the path is resolved, so a key given by a caller or an absolute path already
    // cached needs no file lookup.
    if (Texture2D* cached = getTextureForKey(path))
        return cached;
    if (path.empty()) {
        KXLogLine(LOG_LEVEL_ERROR, "TextureCache: no path");
        return nullptr;
    }
    // Names may come from the page: the search paths refuse those that climb out.
    const std::string full = FileUtils::getInstance()->fullPathForFilename(path);
    if (full.empty()) {
        KXLogLine(LOG_LEVEL_ERROR, "TextureCache: no texture for '%s'", path.c_str());
        return nullptr;
    }
    // Different names can resolve to one file; the second look, by full path, keeps it from being
    // decoded twice.
    if (Texture2D* cached = getTextureForKey(full))
        return cached;
    auto* image = new (std::nothrow) Image();
    if (!image)
        return nullptr;
    Texture2D* texture = nullptr;
    if (image->initWithImageFile(full))
        texture = addImage(image, full);
    else
        KXLogLine(LOG_LEVEL_ERROR, "TextureCache: no texture for '%s'", path.c_str());
    // Drops the reference from new, whether decoding worked or not.
    image->release();
    return texture;
}

// cocos thread
Texture2D* TextureCache::addImage(Image* image, const std::string& key)
{
    assertOnCocosThread();
    if (Texture2D* cached = getTextureForKey(key))
        return cached;
    if (!image)
        return nullptr;
    auto* texture = new (std::nothrow) Texture2D();
    if (!texture)
        return nullptr;
    if (!texture->initWithImage(image)) {
        texture->release();
        return nullptr;
    }
    // The map takes over the reference from new, so there is no retain here. The lookup above
    // found the key free, so emplace does insert.
    _textures.emplace(key, texture);
    return texture;
}

Texture2D* TextureCache::getTextureForKey(const std::string& key) const
{
    const auto found = _textures.find(key);
    return found != _textures.end() ? found->second : nullptr;
}

void TextureCache::removeTexture(Texture2D* texture)
{
    for (auto it = _textures.begin(); it != _textures.end();) {
        if (it->second == texture) {
            it->second->release();
            it = _textures.erase(it);
        } else {
            ++it;
        }
    }
}

void TextureCache::removeTextureForKey(const std::string& key)
{
    const auto found = _textures.find(key);
    if (found == _textures.end())
        return;
    found->second->release();
    _textures.erase(found);
}

void TextureCache::removeUnusedTextures()
{
    for (auto it = _textures.begin(); it != _textures.end();) {
        // A count of 1 is the map's own reference. A texture also retained by one sprite counts 2
        // and stays.
        if (it->second->getReferenceCount() == 1) {
            it->second->release();
            it = _textures.erase(it);
        } else {
            ++it;
        }
    }
}

void TextureCache::removeAllTextures()
{
    for (auto& entry : _textures)
        entry.second->release();
    _textures.clear();
}

} // namespace cocos2d
