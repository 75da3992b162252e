// Sprites and the renderer's batching without a GL context: what a sprite hands the
// renderer (world-space corners, texture coordinates, colours) and how quads group.
#include "CocosTestSupport.h"
#include "ImageTestSupport.h"

#include "cocos2d/2d/Scene.h"
#include "cocos2d/2d/Sprite.h"
#include "cocos2d/platform/FakeGLView.h"
#include "cocos2d/platform/FileUtils.h"
#include "cocos2d/renderer/GLProgram.h"
#include "cocos2d/renderer/GLProgramCache.h"
#include "cocos2d/renderer/Renderer.h"
#include "cocos2d/renderer/Texture2D.h"
#include "cocos2d/renderer/TextureCache.h"
#include "support/TestSupport.h"

#include <png.h>

#include <cmath>
#include <fstream>

using namespace cocos2d;

namespace {

// Builds sprites on a fake view, with no GL context, and reads back what they would hand to the
// renderer: corners, texture coordinates, colours, blend functions and batches. Visiting a scene
// works out world positions and queues draw commands; rendering then groups those into batches,
// and clearing drops them. Textures made by the fixture belong to it and are released when the
// test ends. The last tests cover the shared shader program and the lookup of image files through
// the search paths.
class SpriteTest : public cocostest::CocosTest {
protected:
    void SetUp() override
    {
        CocosTest::SetUp();
        director = Director::getInstance();
        director->setOpenGLView(FakeGLView::create(1920, 1080));
    }
    void TearDown() override
    {
        // Gives back the reference each texture has had since its creation with new.
        for (Texture2D* t : textures)
            t->release();
        // The program cache is a singleton, so it is destroyed to keep one test's programs out of
        // the next.
        GLProgramCache::destroyInstance();
        CocosTest::TearDown();
    }
    Texture2D* Texture(int w, int h, Texture2D::PixelFormat format = Texture2D::PixelFormat::RGBA8888,
                       bool premultiplied = false)
    {
        auto* t = new Texture2D();
        // No pixels are passed, since the tests use only size, format and the alpha flag. This has
        // to be EXPECT, because ASSERT needs a function that returns void.
        EXPECT_TRUE(t->initWithData(nullptr, 0, format, w, h, Size(float(w), float(h))));
        t->setPremultipliedAlpha(premultiplied);
        textures.push_back(t);
        return t;
    }
    static void ExpectCorner(const V3F_C4B_T2F& v, float x, float y, const char* which)
    {
        // The tolerance absorbs the rounding of rotation and matrix arithmetic in floats.
        EXPECT_NEAR(v.vertices.x, x, 1e-3) << which;
        EXPECT_NEAR(v.vertices.y, y, 1e-3) << which;
    }

    Director* director = nullptr;
    std::vector<Texture2D*> textures;
};

TEST_F(SpriteTest, CornersGoToTheRendererInWorldSpace)
{
    Scene* scene = Scene::create();
    Node* parent = Node::create();
    parent->setPosition(100, 50);
    parent->setScale(2.0f);
    scene->addChild(parent);
    Sprite* sprite = Sprite::createWithTexture(Texture(20, 10));
    sprite->setPosition(10, 10); // its centre, in the parent
    sprite->setRotation(90.0f);  // clockwise
    parent->addChild(sprite);
    // The world quad is worked out during the visit, so it must come before the corners are read.
    scene->visit(director->getRenderer(), Mat4::IDENTITY, 0);
    // Nothing is to be drawn, so the queued command is dropped.
    director->getRenderer()->clear();

    // Centre at (100 + 2 * 10, 50 + 2 * 10) = (120, 70); the 40 x 20 quad turned a
    // quarter clockwise: its bottom-left corner goes to the top-left.
    const V3F_C4B_T2F_Quad& q = sprite->getWorldQuad();
    // From the centre, the unturned bottom-left corner lies at (-20, -10). A clockwise quarter
    // turn maps (x, y) to (y, -x), giving (-10, 20), and adding the centre (120, 70) gives (110,
    // 90).
    ExpectCorner(q.bl, 110, 90, "bl");
    ExpectCorner(q.br, 110, 50, "br");
    ExpectCorner(q.tl, 130, 90, "tl");
    ExpectCorner(q.tr, 130, 50, "tr");
    // The sprite's own quad stays in its space.
    ExpectCorner(sprite->getQuad().tr, 20, 10, "own tr");
}

// Coordinates are the rectangle's edges divided by the texture size, with v growing downwards. The
// inner rectangle runs from 25 / 100 = 0.25 to 75 / 100 = 0.75 across, and from 10 / 50 = 0.2 to
// 30 / 50 = 0.6 down. Flipping swaps the two ends of an axis.
TEST_F(SpriteTest, TextureRectangleGivesTheCoordinates)
{
    struct Case {
        const char* name;
        int texW, texH;
        Rect rect;
        bool flipX, flipY;
        float left, right, top, bottom;
    };
    const Case cases[] = {
        {"whole texture", 64, 32, Rect(0, 0, 64, 32), false, false, 0, 1, 0, 1},
        // A planar picture: three planes of 720 rows in a texture of 4 x 720.
        {"planar picture", 1280, 2880, Rect(0, 0, 1280, 720), false, false, 0, 1, 0, 0.25f},
        {"inner rectangle", 100, 50, Rect(25, 10, 50, 20), false, false, 0.25f, 0.75f, 0.2f, 0.6f},
        {"flipped both ways", 64, 32, Rect(0, 0, 64, 32), true, true, 1, 0, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sprite* sprite = Sprite::createWithTexture(Texture(c.texW, c.texH), c.rect);
        sprite->setFlippedX(c.flipX);
        sprite->setFlippedY(c.flipY);
        const V3F_C4B_T2F_Quad& q = sprite->getQuad();
        EXPECT_FLOAT_EQ(q.bl.texCoords.u, c.left);
        EXPECT_FLOAT_EQ(q.br.texCoords.u, c.right);
        EXPECT_FLOAT_EQ(q.tl.texCoords.v, c.top);
        EXPECT_FLOAT_EQ(q.bl.texCoords.v, c.bottom);
        // The sprite takes the size of its rectangle, not of the whole texture.
        EXPECT_EQ(sprite->getContentSize(), c.rect.size);
        EXPECT_EQ(sprite->getOffsetPosition(), Vec2::ZERO);
    }
}

// A straight texture leaves the tint alone and puts the opacity into alpha only. For a
// premultiplied one the tint is scaled as well: 100 * 128 / 255 is about 50. The texture's flag
// also decides the blend function.
TEST_F(SpriteTest, ColourCarriesOpacityTheWayTheTextureBlends)
{
    struct Case {
        const char* name;
        bool premultiplied;
        uint8_t opacity;
        Color3B tint;
        Color4B vertex;
        BlendFunc blend;
    };
    const Case cases[] = {
        {"straight", false, 128, {255, 100, 0}, {255, 100, 0, 128}, BlendFunc::ALPHA_NON_PREMULTIPLIED},
        {"premultiplied", true, 128, {255, 100, 0}, {128, 50, 0, 128}, BlendFunc::ALPHA_PREMULTIPLIED},
        {"premultiplied, opaque", true, 255, {10, 20, 30}, {10, 20, 30, 255}, BlendFunc::ALPHA_PREMULTIPLIED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sprite* sprite = Sprite::createWithTexture(Texture(4, 4, Texture2D::PixelFormat::RGBA8888, c.premultiplied));
        sprite->setOpacity(c.opacity);
        sprite->setColor(c.tint);
        EXPECT_EQ(sprite->getQuad().tl.colors, c.vertex);
        EXPECT_EQ(sprite->getQuad().br.colors, c.vertex);
        EXPECT_EQ(sprite->getBlendFunc(), c.blend);
    }
    // A parent that cascades its opacity dims the sprite.
    Node* parent = Node::create();
    // Cascading is off the path unless asked for here; with it, the child's own 255 is scaled by
    // 51 / 255 and its vertices get alpha 51.
    parent->setCascadeOpacityEnabled(true);
    Sprite* child = Sprite::createWithTexture(Texture(4, 4));
    parent->addChild(child);
    parent->setOpacity(51);
    EXPECT_EQ(child->getQuad().tl.colors.a, 51);
}

TEST_F(SpriteTest, RunsAreBatchedWithoutAContextToo)
{
    Renderer* renderer = director->getRenderer();
    Scene* scene = Scene::create();
    Texture2D* a = Texture(4, 4);
    Texture2D* b = Texture(4, 4);
    // Neighbours with the same texture share a batch: three of a, two of b, one of a. The last one
    // cannot join the first run, because that would change the drawing order.
    for (Texture2D* t : {a, a, a, b, b, a})
        scene->addChild(Sprite::createWithTexture(t));
    Sprite* hidden = Sprite::createWithTexture(b);
    hidden->setVisible(false);
    scene->addChild(hidden);
    scene->addChild(Sprite::create()); // no texture: nothing to draw

    // Resets the counters so that they cover this render alone.
    renderer->clearDrawStats();
    scene->visit(renderer, Mat4::IDENTITY, 0);
    // The hidden sprite and the one without a texture queue no command.
    EXPECT_EQ(renderer->getQueuedCommandCount(), 6u);
    renderer->render();
    EXPECT_EQ(renderer->getDrawnBatches(), 3u);
    // Six quads of four vertices each.
    EXPECT_EQ(renderer->getDrawnVertices(), 24u);
    EXPECT_EQ(a->getName(), 0u); // no context: nothing went to GL
    EXPECT_FALSE(a->isUploaded());
}

TEST_F(SpriteTest, TheDefaultProgramIsSharedAndBuiltWithoutAContext)
{
    Sprite* one = Sprite::createWithTexture(Texture(2, 2));
    Sprite* two = Sprite::create();
    ASSERT_NE(one->getGLProgram(), nullptr);
    // Both sprites must point to the very same program object, with or without a texture; separate
    // programs would prevent sharing.
    EXPECT_EQ(one->getGLProgram(), two->getGLProgram());
    EXPECT_EQ(one->getGLProgram(),
              GLProgramCache::getInstance()->getGLProgram(GLProgramCache::SHADER_NAME_POSITION_TEXTURE_COLOR_NO_MVP));
    // The program object exists, but without a context it has no GL name.
    EXPECT_EQ(one->getGLProgram()->getProgram(), 0u);
    EXPECT_EQ(GLProgramCache::getInstance()->getGLProgram("no such program"), nullptr);
    EXPECT_FALSE(GLProgram::createWithByteArrays("", "void main() {}"));
}

TEST_F(SpriteTest, TheTextureCacheFindsFilesThroughTheSearchPaths)
{
    FileUtils* files = FileUtils::getInstance();
    // The file utilities are shared by the whole process, so the search paths are saved here and
    // put back at the end.
    const std::vector<std::string> searchPaths = files->getSearchPaths();
    kxtest::TempDir resources;
    kxtest::TempDir outside;
    const std::vector<uint8_t> png = cocostest::MakePNG(3, 2, cocostest::PatternRGBA(3, 2), PNG_FORMAT_RGBA);
    // The same valid picture goes into both directories, but only the first becomes a search path.
    // A refusal of the second therefore cannot be blamed on bad image data.
    for (const std::string& path : {resources.file("badge.png"), outside.file("secret.png")})
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
    files->setSearchPaths({resources.path()});

    TextureCache* cache = director->getTextureCache();
    Texture2D* byName = cache->addImage("badge.png");
    ASSERT_NE(byName, nullptr);
    EXPECT_EQ(byName->getPixelsWide(), 3);
    // One texture whichever way the file is named; the cache knows it by its full path.
    EXPECT_EQ(cache->addImage(resources.file("badge.png")), byName);
    EXPECT_EQ(cache->getTextureForKey(files->fullPathForFilename("badge.png")), byName);
    EXPECT_EQ(cache->getTextureCount(), 1u);
    // Creating a sprite by file name goes through the same cache and finds the texture already
    // loaded.
    Sprite* sprite = Sprite::create("badge.png");
    ASSERT_NE(sprite, nullptr);
    EXPECT_EQ(sprite->getTexture(), byName);

    struct Case {
        std::string name;
        const char* why;
    };
    // The climbing name is built from the last part of the outside directory's path: a directory
    // ending in /abc gives ../abc/secret.png. With both directories side by side, it names a file
    // that exists, so it is the climb that gets refused.
    const Case refused[] = {
        {"missing.png", "no such file"},
        {"../" + outside.path().substr(outside.path().rfind('/') + 1) + "/secret.png", "climbs out of its search path"},
        {"", "no name"},
    };
    for (const Case& c : refused) {
        EXPECT_EQ(cache->addImage(c.name), nullptr) << c.why;
        EXPECT_EQ(Sprite::create(c.name), nullptr) << c.why;
    }
    // Refused names leave no entry behind in the cache.
    EXPECT_EQ(cache->getTextureCount(), 1u);
    files->setSearchPaths(searchPaths);
}

} // namespace
