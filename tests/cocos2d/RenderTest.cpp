// The render layer on a real GL context: texture uploads read back with glGetTexImage,
// sprites read back from the frame with glReadPixels and, after the swap, from the X
// server with XGetImage.
#include "GLTestSupport.h"
#include "ImageTestSupport.h"

#include "cocos2d/2d/Scene.h"
#include "cocos2d/2d/Sprite.h"
#include "cocos2d/platform/Image.h"
#include "cocos2d/renderer/CustomCommand.h"
#include "cocos2d/renderer/GLProgram.h"
#include "cocos2d/renderer/Renderer.h"
#include "cocos2d/renderer/Texture2D.h"
#include "cocos2d/renderer/TextureCache.h"
#include "support/TestSupport.h"

#include <png.h>

#include <cmath>
#include <cstring>
#include <fstream>

using namespace cocos2d;
using PF = Texture2D::PixelFormat;

namespace {

// Released at the end of the case.
struct TextureRef {
    // Holds the reference that the constructor gives. The destructor gives it back with release,
    // not delete, so a texture that something else still retains is not destroyed under it.
    Texture2D* texture = new Texture2D();
    ~TextureRef() { texture->release(); }
    Texture2D* operator->() const { return texture; }
};

// Reads back level 0 of a texture as tightly packed rows. The format and bytesPerTexel have to
// agree, as the buffer is sized from the latter: 4 for GL_RGBA and GL_BGRA, 1 for GL_LUMINANCE.
std::vector<uint8_t> TexImage(Texture2D* texture, GLenum format, size_t bytesPerTexel)
{
    std::vector<uint8_t> out(static_cast<size_t>(texture->getPixelsWide()) * texture->getPixelsHigh() * bytesPerTexel);
    GL::bindTexture2D(texture->getName());
    // GL's default alignment of 4 pads each row to a multiple of four bytes. Luminance rows 3 wide
    // would then take 4 bytes each and run past the end of the buffer.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, format, GL_UNSIGNED_BYTE, out.data());
    return out;
}

// A repeatable pattern in which neighbours differ, so shifted rows or swapped channels show up.
// Steps of 31 alone would repeat every 256 bytes; the i >> 7 term moves the pattern on by one each
// 128 bytes.
std::vector<uint8_t> Bytes(size_t count, uint8_t seed)
{
    std::vector<uint8_t> out(count);
    for (size_t i = 0; i < count; ++i)
        out[i] = static_cast<uint8_t>(seed + i * 31 + (i >> 7));
    return out;
}

class RenderTest : public cocostest::GLSceneTest {
protected:
    void Draw() { DrawScene(); }

    // A sprite of the texture with its bottom-left corner at (x, y).
    Sprite* Place(Texture2D* texture, float x, float y, Node* parent = nullptr, int z = 0)
    {
        Sprite* sprite = Sprite::createWithTexture(texture);
        // The position then names the corner, so texels and frame pixels line up one to one. With
        // a centred anchor, a texture 3 wide would start half a pixel off.
        sprite->setAnchorPoint(Vec2::ANCHOR_BOTTOM_LEFT);
        sprite->setPosition(x, y);
        (parent ? parent : scene)->addChild(sprite, z);
        return sprite;
    }

    // Makes a square texture of one colour, owned by the pool. The colour is stored as given, so
    // with premultiplied set the caller has to pass channels already multiplied by alpha.
    Texture2D* Solid(const Color4B& colour, int side = 8, bool premultiplied = false)
    {
        std::vector<uint8_t> pixels;
        for (int i = 0; i < side * side; ++i)
            pixels.insert(pixels.end(), {colour.r, colour.g, colour.b, colour.a});
        auto* texture = new Texture2D();
        EXPECT_TRUE(texture->initWithData(pixels.data(), static_cast<ptrdiff_t>(pixels.size()), PF::RGBA8888, side,
                                          side, Size(float(side), float(side))));
        texture->setPremultipliedAlpha(premultiplied);
        // Nearest sampling keeps the texels exact, with no mixing between neighbours when the quad
        // is stretched.
        texture->setAliasTexParameters();
        texture->autorelease();
        return texture;
    }

};

// Uploads widths whose rows are not a multiple of four bytes, as well as buffers shorter than the
// texture, and compares every byte read back.
TEST_F(RenderTest, UploadsKeepEveryTexelAndZeroFillAShortBuffer)
{
    struct Case {
        const char* name;
        PF format;
        int width;
        int height;
        size_t given; // bytes handed over; the rest must read back as zero
    };
    // The short RGBA case gives 43 of 48 bytes, which ends inside the second texel of the last
    // row, so zeros must begin in the middle of a texel. The planar case gives 27 of its 36 rows.
    const Case cases[] = {
        {"RGBA width 1", PF::RGBA8888, 1, 5, 1 * 5 * 4},
        {"RGBA width 3", PF::RGBA8888, 3, 5, 3 * 5 * 4},
        {"RGBA width 641", PF::RGBA8888, 641, 3, 641 * 3 * 4},
        {"BGRA width 3", PF::BGRA8888, 3, 4, 3 * 4 * 4},
        {"I8 width 1", PF::I8, 1, 7, 7},
        {"I8 width 3", PF::I8, 3, 7, 21},
        {"I8 width 641", PF::I8, 641, 5, 641 * 5},
        {"I8 planar, three of four planes", PF::I8, 64, 4 * 9, 64 * 3 * 9},
        {"RGBA short by part of a row", PF::RGBA8888, 3, 4, 3 * 4 * 4 - 5},
        {"I8 nothing given", PF::I8, 5, 5, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t bpp = Texture2D::getBytesPerPixel(c.format);
        const size_t whole = static_cast<size_t>(c.width) * c.height * bpp;
        // The data ends exactly where the texture's would, so an over-read is one past it.
        const std::vector<uint8_t> data = Bytes(c.given, 7);
        TextureRef texture;
        // A null pointer with length 0 is valid input and must still make a whole texture, filled
        // with zeros.
        ASSERT_TRUE(texture->initWithData(c.given ? data.data() : nullptr, static_cast<ptrdiff_t>(c.given), c.format,
                                          c.width, c.height, Size(float(c.width), float(c.height))));
        EXPECT_TRUE(texture->isUploaded());
        std::vector<uint8_t> expected(whole, 0);
        if (c.given)
            std::memcpy(expected.data(), data.data(), c.given);
        // Reading in the same channel order as the input returns the bytes as they were given, so
        // one comparison serves all the formats.
        const GLenum readFormat = c.format == PF::I8 ? GL_LUMINANCE : c.format == PF::BGRA8888 ? GL_BGRA : GL_RGBA;
        EXPECT_EQ(TexImage(texture.texture, readFormat, bpp), expected);
    }
}

TEST_F(RenderTest, BGRAIsSwizzledOnUpload)
{
    const uint8_t bgra[] = {10, 20, 30, 40};
    TextureRef texture;
    ASSERT_TRUE(texture->initWithData(bgra, 4, PF::BGRA8888, 1, 1, Size(1, 1)));
    // The input is blue 10, green 20, red 30, alpha 40. Read as RGBA, the first and third bytes
    // change places.
    EXPECT_EQ(TexImage(texture.texture, GL_RGBA, 4), (std::vector<uint8_t>{30, 20, 10, 40}));
}

TEST_F(RenderTest, BadSizesAndFormatsAreRefused)
{
    struct Case {
        const char* name;
        PF format;
        int width;
        int height;
        ptrdiff_t length;
    };
    // Short data is accepted elsewhere, so these lengths do not cause the refusals by themselves,
    // except for the negative one. The RGB565 row has the exact 4 x 4 x 2 bytes, which leaves the
    // format as the reason.
    const Case cases[] = {
        {"width 0", PF::RGBA8888, 0, 4, 16},
        {"negative height", PF::RGBA8888, 4, -1, 16},
        {"side over the maximum", PF::I8, Texture2D::MAX_SIDE + 1, 1, 16},
        {"RGB565 is not kept", PF::RGB565, 4, 4, 32},
        {"negative length", PF::I8, 4, 4, -1},
    };
    const uint8_t data[64] = {};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new texture for each case, so a name of 0 and a format of NONE show that the refused
        // call left nothing behind.
        TextureRef texture;
        EXPECT_FALSE(texture->initWithData(data, c.length, c.format, c.width, c.height, Size(4, 4)));
        EXPECT_EQ(texture->getName(), 0u);
        EXPECT_EQ(texture->getPixelFormat(), PF::NONE);
    }
}

// Creates and patches a texture with no GL context, then checks that both steps reach GL once a
// context is there.
TEST_F(RenderTest, WithoutAContextThePixelsWaitForTheFirstDraw)
{
    GLContext::end();
    const std::vector<uint8_t> first = Bytes(5 * 3, 1);
    TextureRef texture;
    // 15 bytes are given for 5 x 4 texels, so the last row is left to the zero fill.
    ASSERT_TRUE(texture->initWithData(first.data(), static_cast<ptrdiff_t>(first.size()), PF::I8, 5, 4, Size(5, 4)));
    const uint8_t patch[] = {200, 201, 202, 203};
    // The patch covers columns 1 and 2 of rows 2 and 3, so half of it lands on given data and half
    // on the zero-filled row.
    ASSERT_TRUE(texture->updateWithData(patch, sizeof patch, 1, 2, 2, 2));
    EXPECT_FALSE(texture->isUploaded());
    EXPECT_EQ(texture->getName(), 0u);

    GLContext::begin();
    // Nothing has been drawn since the context came back, yet asking for the name has to give a
    // real texture.
    ASSERT_NE(texture->getName(), 0u);
    std::vector<uint8_t> expected(20, 0);
    std::memcpy(expected.data(), first.data(), first.size());
    // Offsets are row x 5 + column: row 2, column 1 is byte 11.
    expected[2 * 5 + 1] = 200;
    expected[2 * 5 + 2] = 201;
    expected[3 * 5 + 1] = 202;
    expected[3 * 5 + 2] = 203;
    EXPECT_EQ(TexImage(texture.texture, GL_LUMINANCE, 1), expected);
}

// Tries rectangles inside, across and outside the edges of a 7 x 5 texture. A refused update must
// log one line and change no texel.
TEST_F(RenderTest, UpdatesTakeOnlyARectangleInsideTheTexture)
{
    struct Case {
        const char* name;
        int x, y, w, h;
        size_t length;
        bool accepted;
    };
    // A rectangle may touch the edge but not cross it: x 5 with width 3 ends at 8, past the width
    // of 7. In the row with 0x7fffffff, x + w does not fit in a 32-bit int, so the bounds test
    // cannot rely on that sum. The last row is one byte short of its 16.
    const Case cases[] = {
        {"odd width inside", 1, 1, 3, 2, 3 * 2 * 4, true},
        {"the whole texture", 0, 0, 7, 5, 7 * 5 * 4, true},
        {"past the right edge", 5, 0, 3, 1, 3 * 4, false},
        {"past the top edge", 0, 4, 1, 2, 2 * 4, false},
        {"negative x", -1, 0, 2, 1, 2 * 4, false},
        {"zero width", 0, 0, 0, 1, 0, false},
        {"sums that would wrap", 0x7fffffff, 0, 2, 1, 8, false},
        {"a short buffer", 0, 0, 2, 2, 2 * 2 * 4 - 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> base = Bytes(7 * 5 * 4, 3);
        TextureRef texture;
        ASSERT_TRUE(texture->initWithData(base.data(), static_cast<ptrdiff_t>(base.size()), PF::RGBA8888, 7, 5,
                                          Size(7, 5)));
        // At least one byte is made, so the case of zero width still passes a real pointer and its
        // refusal is due to the size.
        const std::vector<uint8_t> patch = Bytes(std::max<size_t>(c.length, 1), 100);
        const size_t before = CountLines("Texture2D::updateWithData");
        EXPECT_EQ(texture->updateWithData(patch.data(), c.length, c.x, c.y, c.w, c.h), c.accepted);
        std::vector<uint8_t> expected = base;
        if (c.accepted) {
            // Builds the expected picture row by row, since the patch is packed at its own width
            // and the texture is 7 wide. For the patch at (1, 1), the first row goes to byte (1 x
            // 7 + 1) x 4 = 32.
            for (int row = 0; row < c.h; ++row)
                std::memcpy(&expected[((c.y + row) * 7 + c.x) * 4], &patch[static_cast<size_t>(row) * c.w * 4],
                            static_cast<size_t>(c.w) * 4);
        } else {
            EXPECT_EQ(CountLines("Texture2D::updateWithData"), before + 1);
        }
        // The whole texture is compared, so an accepted patch that spills over its edges is caught
        // as well as a refused one that writes.
        EXPECT_EQ(TexImage(texture.texture, GL_RGBA, 4), expected);
    }
}

// Draws each texture at its own size and compares every pixel of the frame with the texel it came
// from.
TEST_F(RenderTest, SpritesShowTheirTexelsExactly)
{
    struct Case {
        const char* name;
        PF format;
        int width;
        int height;
    };
    const Case cases[] = {
        {"RGBA 1 wide", PF::RGBA8888, 1, 7},
        {"RGBA 3 wide", PF::RGBA8888, 3, 5},
        {"RGBA 641 wide", PF::RGBA8888, 641, 3},
        {"I8 1 wide", PF::I8, 1, 7},
        {"I8 3 wide", PF::I8, 3, 5},
        {"I8 641 wide", PF::I8, 641, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t bpp = Texture2D::getBytesPerPixel(c.format);
        std::vector<uint8_t> data = Bytes(static_cast<size_t>(c.width) * c.height * bpp, 9);
        if (c.format == PF::RGBA8888)
            for (size_t i = 3; i < data.size(); i += 4)
                data[i] = 255; // opaque, so blending leaves the texels as they are
        auto* texture = new Texture2D();
        ASSERT_TRUE(texture->initWithData(data.data(), static_cast<ptrdiff_t>(data.size()), c.format, c.width,
                                          c.height, Size(float(c.width), float(c.height))));
        texture->setAliasTexParameters();
        // Takes away the sprite of the case before, which would otherwise be drawn at the same
        // place.
        scene->removeAllChildren();
        Place(texture, 20, 30);
        // The sprite holds its own reference, so the test can give up the one from the constructor
        // before drawing.
        texture->release();
        Clear(0, 0, 0);
        Draw();
        const std::vector<uint8_t> shown = ReadPixels(20, 30, c.width, c.height);
        for (int row = 0; row < c.height; ++row) {
            for (int x = 0; x < c.width; ++x) {
                // Texture row 0 is the picture's top; the frame counts rows from the bottom.
                const uint8_t* got = &shown[(static_cast<size_t>(c.height - 1 - row) * c.width + x) * 4];
                const uint8_t* texel = &data[(static_cast<size_t>(row) * c.width + x) * bpp];
                // A one-byte texel is shown as grey: the same value in red, green and blue, with
                // full alpha.
                const uint8_t want[4] = {texel[0], bpp == 1 ? texel[0] : texel[1], bpp == 1 ? texel[0] : texel[2],
                                         255};
                ASSERT_EQ(std::memcmp(got, want, 4), 0)
                    << "texel (" << x << ", " << row << ") shows " << int(got[0]) << "," << int(got[1]) << ","
                    << int(got[2]) << "," << int(got[3]);
            }
        }
    }
}

// Works out the blend in floating point for both kinds of texture and compares it with one pixel
// of the frame.
TEST_F(RenderTest, BlendingFollowsTheTexturesAlphaOpacityAndTint)
{
    struct Case {
        const char* name;
        bool premultiplied;
        Color4B texel; // straight colour; stored premultiplied when the case says so
        uint8_t opacity;
        Color3B tint;
    };
    const Case cases[] = {
        {"straight, opaque", false, {200, 100, 50, 255}, 255, Color3B::WHITE},
        {"straight, half alpha", false, {200, 100, 50, 128}, 255, Color3B::WHITE},
        {"straight, opacity 100", false, {200, 100, 50, 255}, 100, Color3B::WHITE},
        {"straight, alpha and opacity", false, {240, 16, 128, 192}, 77, Color3B::WHITE},
        {"straight, tint", false, {200, 200, 200, 255}, 255, {255, 128, 0}},
        {"straight, tint and opacity", false, {255, 255, 255, 160}, 200, {64, 200, 100}},
        {"premultiplied, opaque", true, {200, 100, 50, 255}, 255, Color3B::WHITE},
        {"premultiplied, half alpha", true, {200, 100, 50, 128}, 255, Color3B::WHITE},
        {"premultiplied, opacity 100", true, {200, 100, 50, 255}, 100, Color3B::WHITE},
        {"premultiplied, alpha and opacity", true, {240, 16, 128, 192}, 77, Color3B::WHITE},
        {"premultiplied, tint and opacity", true, {255, 255, 255, 160}, 200, {64, 200, 100}},
        {"premultiplied, transparent", true, {255, 255, 255, 0}, 255, Color3B::WHITE},
    };
    const float background[3] = {0.2f, 0.4f, 0.8f};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Multiplies a channel by alpha with rounding, in integers: 200 at alpha 128 gives (25600
        // + 127) / 255 = 100. A straight case stores the colour unchanged.
        auto pm = [&](uint8_t v) { return c.premultiplied ? uint8_t((v * c.texel.a + 127) / 255) : v; };
        const Color4B stored(pm(c.texel.r), pm(c.texel.g), pm(c.texel.b), c.texel.a);
        scene->removeAllChildren();
        Sprite* sprite = Place(Solid(stored, 8, c.premultiplied), 100, 100);
        sprite->setOpacity(c.opacity);
        sprite->setColor(c.tint);
        Clear(background[0], background[1], background[2]);
        Draw();
        // Well inside the 8 x 8 quad that starts at (100, 100), so its edges play no part.
        const std::vector<uint8_t> got = Pixel(104, 104);

        const float op = c.opacity / 255.0f;
        const float tint[3] = {c.tint.r / 255.0f, c.tint.g / 255.0f, c.tint.b / 255.0f};
        const float tex[3] = {stored.r / 255.0f, stored.g / 255.0f, stored.b / 255.0f};
        const float texA = stored.a / 255.0f;
        // Opacity and texel alpha multiply. Straight red 200 at alpha 128 over a background of 51
        // gives 200 x 128 / 255 + 51 x 127 / 255, about 125.8. A premultiplied colour already
        // holds the texel's alpha and takes just the opacity.
        const float srcA = op * texA;
        for (int ch = 0; ch < 3; ++ch) {
            // The frame keeps eight bits a channel, so the background is rounded to a step it can
            // hold: 0.2 becomes 51.
            const float dst = std::round(background[ch] * 255.0f) / 255.0f;
            float out;
            if (c.premultiplied)
                out = tint[ch] * op * tex[ch] + dst * (1.0f - srcA); // colour already carries alpha
            else
                out = tint[ch] * tex[ch] * srcA + dst * (1.0f - srcA);
            // One step of tolerance covers rounding in the stored texel, the blend and the frame.
            EXPECT_NEAR(got[ch], out * 255.0f, 1.0) << "channel " << ch;
        }
    }
}

TEST_F(RenderTest, LaterAndHigherZOrderDrawsOnTop)
{
    Node* parent = Node::create();
    scene->addChild(parent);
    Texture2D* red = Solid({255, 0, 0, 255});
    Texture2D* green = Solid({0, 255, 0, 255});
    Texture2D* blue = Solid({0, 0, 255, 255});
    // Added first but with the highest z, so blue on top shows that z-order counts before arrival.
    Sprite* top = Place(blue, 10, 10, parent, 2);
    Place(red, 10, 10, parent, -1);
    Place(green, 10, 10, parent, 0);
    // A sprite's own quad lies between its children below z 0 and the others.
    Sprite* holder = Place(red, 40, 10, scene, 0);
    // Covers the same pixels as its parent. Red at (42, 12) therefore means the child at z -1 was
    // drawn before the parent's quad.
    Place(green, 0, 0, holder, -1);
    Clear(0, 0, 0);
    Draw();
    EXPECT_EQ(Pixel(12, 12), (std::vector<uint8_t>{0, 0, 255, 255}));
    EXPECT_EQ(Pixel(42, 12), (std::vector<uint8_t>{255, 0, 0, 255}));

    // At z -2 blue goes under red at -1 and green at 0, which leaves green on top.
    parent->reorderChild(top, -2);
    Clear(0, 0, 0);
    Draw();
    EXPECT_EQ(Pixel(12, 12), (std::vector<uint8_t>{0, 255, 0, 255}));
}

// Counts batches while the state of single sprites changes. Quads next to each other in draw order
// share a draw call as long as texture, program and blend function stay the same.
TEST_F(RenderTest, ARunOfOneTextureProgramAndBlendIsOneDrawCall)
{
    Texture2D* shared = Solid({255, 255, 0, 255}, 4);
    Texture2D* other = Solid({0, 255, 255, 255}, 4);
    std::vector<Sprite*> sprites;
    // Two rows of 25 squares, 4 pixels wide and 6 apart, so they do not overlap and each can be
    // probed one pixel in from its corner.
    for (int i = 0; i < 50; ++i)
        sprites.push_back(Place(shared, float(5 + (i % 25) * 6), float(5 + (i / 25) * 6)));
    Renderer* renderer = director->getRenderer();

    Clear(0, 0, 0);
    Draw();
    EXPECT_EQ(renderer->getDrawnBatches(), 1u);
    // Four vertices for each of the 50 quads.
    EXPECT_EQ(renderer->getDrawnVertices(), 200u);
    for (int i = 0; i < 50; ++i)
        ASSERT_EQ(Pixel(6 + (i % 25) * 6, 6 + (i / 25) * 6), (std::vector<uint8_t>{255, 255, 0, 255})) << "sprite " << i;

    struct Case {
        const char* name;
        std::function<void()> change;
        size_t batches;
    };
    CustomCommand custom;
    bool customRan = false;
    custom.func = [&] { customRan = true; };
    // The changes build on each other, so the order of the rows matters. Changing sprite 20 splits
    // the run into 0-19, 20 and 21-49. The second row puts it back and splits at 30 instead. The
    // third leaves 0-48 and 49.
    const Case cases[] = {
        {"another texture between", [&] { sprites[20]->setTexture(other); }, 3},
        {"another blend function between", [&] {
             sprites[20]->setTexture(shared);
             sprites[30]->setBlendFunc(BlendFunc::ADDITIVE);
         }, 3},
        {"two runs", [&] {
             // This has to match the blend function the other sprites got for a texture that is
             // not premultiplied, or sprite 30 would still break the run.
             sprites[30]->setBlendFunc(BlendFunc::ALPHA_NON_PREMULTIPLIED);
             sprites[49]->setTexture(other);
         }, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.change();
        Draw();
        EXPECT_EQ(renderer->getDrawnBatches(), c.batches);
    }

    // A custom command between quads ends their run.
    sprites[49]->setTexture(shared);
    // From here the test drives the renderer itself instead of calling Draw, so it clears the
    // counters before queueing anything.
    renderer->clearDrawStats();
    scene->visit(renderer, Mat4::IDENTITY, 0);
    // The command is queued by address and runs in render, so it has to stay alive until then.
    renderer->addCommand(&custom);
    Sprite* after = Sprite::createWithTexture(shared);
    after->visit(renderer, Mat4::IDENTITY, 0);
    renderer->render();
    EXPECT_TRUE(customRan);
    // The 50 sprites make one batch and the quad after the command another, though their state is
    // the same. The command itself is not counted.
    EXPECT_EQ(renderer->getDrawnBatches(), 2u);
}

// Stretches a 2 x 2 texture to 30 x 10 at (50, 50). It covers x 50 to 79 and y 50 to 59, so pixels
// 80 and 60 are the first ones outside.
TEST_F(RenderTest, SetContentSizeStretchesTheQuad)
{
    Sprite* sprite = Place(Solid({255, 255, 255, 255}, 2), 50, 50);
    sprite->setContentSize(Size(30, 10));
    Clear(0, 0, 0);
    Draw();
    EXPECT_EQ(Pixel(50, 50)[0], 255);
    EXPECT_EQ(Pixel(79, 59)[0], 255);
    EXPECT_EQ(Pixel(80, 59)[0], 0);
    EXPECT_EQ(Pixel(79, 60)[0], 0);
}

TEST_F(RenderTest, TheSwappedFrameIsWhatTheServerShows)
{
    // Three different channel values, so swapped channels would show. In hex they are fa, 3c and
    // 0a, as in the value expected from the screen.
    Place(Solid({250, 60, 10, 255}), 300, 200);
    Clear(0.0f, 0.0f, 0.0f);
    Draw();
    Swap();
    // (303, 203) from the bottom is (303, kHeight - 1 - 203) from the top.
    EXPECT_EQ(ScreenPixel(303, kHeight - 1 - 203), 0xfa3c0aul);
    // Left of the sprite, which starts at x 300, so the cleared background has to show.
    EXPECT_EQ(ScreenPixel(290, kHeight - 1 - 203), 0x000000ul);
}

// Writes a PNG and a JPEG to a temporary directory, loads them by path and compares the pixels
// drawn with the pictures they were made from.
TEST_F(RenderTest, PNGAndJPEGFilesThroughTheTextureCache)
{
    kxtest::TempDir dir;
    const int w = 37, h = 21;
    const std::vector<uint8_t> rgba = cocostest::PatternRGBA(w, h);
    std::vector<uint8_t> blocks(static_cast<size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &blocks[(static_cast<size_t>(y) * w + x) * 3];
            // Four flat blocks, split at the middle of each axis. Away from the splits, the lossy
            // format has little to distort.
            p[0] = y < h / 2 ? 230 : 20;
            p[1] = 90;
            p[2] = x < w / 2 ? 30 : 210;
        }
    auto write = [&](const std::string& name, const std::vector<uint8_t>& bytes) {
        std::ofstream out(dir.file(name), std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    };
    write("pattern.png", cocostest::MakePNG(w, h, rgba, PNG_FORMAT_RGBA));
    write("blocks.jpg", cocostest::MakeJPEG(w, h, blocks, 100));

    TextureCache* cache = director->getTextureCache();
    Texture2D* png = cache->addImage(dir.file("pattern.png"));
    ASSERT_NE(png, nullptr);
    // The second request returns the same object instead of loading the file again, and the path
    // serves as the key.
    EXPECT_EQ(cache->addImage(dir.file("pattern.png")), png);
    EXPECT_EQ(cache->getTextureForKey(dir.file("pattern.png")), png);
    // A file that is not there gives null instead of an empty texture.
    EXPECT_EQ(cache->addImage(dir.file("missing.png")), nullptr);
    png->setAliasTexParameters();
    Sprite* jpeg = Sprite::create(dir.file("blocks.jpg"));
    ASSERT_NE(jpeg, nullptr);
    jpeg->getTexture()->setAliasTexParameters();
    jpeg->setAnchorPoint(Vec2::ANCHOR_BOTTOM_LEFT);
    jpeg->setPosition(200, 10);
    scene->addChild(jpeg);
    Place(png, 10, 10);

    Clear(0, 0, 0);
    Draw();
    const std::vector<uint8_t> shown = ReadPixels(10, 10, w, h);
    for (int row = 0; row < h; ++row)
        for (int x = 0; x < w; ++x) {
            // The frame's rows run from the bottom up and the picture's from the top down, so the
            // row is mirrored.
            const uint8_t* got = &shown[(static_cast<size_t>(h - 1 - row) * w + x) * 4];
            const uint8_t* want = &rgba[(static_cast<size_t>(row) * w + x) * 4];
            ASSERT_EQ(std::memcmp(got, want, 3), 0) << "PNG pixel (" << x << ", " << row << ")";
        }
    // JPEG: corners of its four blocks, away from the edges between them.
    const int probes[][2] = {{2, 2}, {w - 3, 2}, {2, h - 3}, {w - 3, h - 3}};
    for (const auto& probe : probes) {
        // The same mirroring for single probes: picture row 2 is frame row 10 + (21 - 1 - 2) = 28.
        const std::vector<uint8_t> got = Pixel(200 + probe[0], 10 + (h - 1 - probe[1]));
        const uint8_t* want = &blocks[(static_cast<size_t>(probe[1]) * w + probe[0]) * 3];
        // JPEG does not keep exact values, so a difference of up to 6 is accepted here, where the
        // PNG has to match exactly.
        for (int ch = 0; ch < 3; ++ch)
            EXPECT_NEAR(got[ch], want[ch], 6) << "JPEG pixel (" << probe[0] << ", " << probe[1] << ") channel " << ch;
    }
}

} // namespace

namespace {

// A program of the client's kind: the position through CC_PMatrix only, the texture's
// first channel as every colour (as a planar picture's luma sample is taken).
const char* const kLumaVertex = R"(#version 120
attribute vec4 a_position;
attribute vec2 a_texCoord;
varying mediump vec2 v_texCoord;
void main()
{
    gl_Position = CC_PMatrix * a_position;
    v_texCoord = a_texCoord;
}
)";
// Neither source declares CC_PMatrix or CC_Texture0, so the program has to add them. In the vertex
// source they must go after the #version line, because GLSL allows nothing but blanks and comments
// ahead of it.
const char* const kLumaFragment = R"(
varying mediump vec2 v_texCoord;
void main()
{
    lowp float y = texture2D(CC_Texture0, v_texCoord).r;
    gl_FragColor = vec4(y, y * 0.5, 1.0 - y, 1.0);
}
)";

// Draws with a custom program, starts a new context to see the program rebuilt, and finally feeds
// it a source that cannot compile.
TEST_F(RenderTest, ProgramsGetTheBuiltinsAndComeBackInANewContext)
{
    GLProgram* program = GLProgram::createWithByteArrays(kLumaVertex, kLumaFragment);
    ASSERT_NE(program, nullptr) << "prefix or #version handling broke the shader";
    EXPECT_GE(program->getUniformLocation(GLProgram::UNIFORM_NAME_P_MATRIX), 0);
    EXPECT_EQ(program->getAttribLocation(GLProgram::ATTRIBUTE_NAME_TEX_COORD), 2);
    const uint8_t luma[4] = {200, 200, 200, 200};
    auto* texture = new Texture2D();
    ASSERT_TRUE(texture->initWithData(luma, 4, PF::I8, 2, 2, Size(2, 2)));
    Sprite* sprite = Place(texture, 60, 60);
    texture->release();
    // The vertex shader applies just the projection. The sprite shows up at (60, 60) because its
    // vertices already carry its place in the scene when they reach the shader.
    sprite->setGLProgram(program);
    Clear(0, 0, 0);
    Draw();
    // With luma 200 the shader writes 200 as red, half of it as green and 255 - 200 = 55 as blue.
    EXPECT_EQ(Pixel(61, 61), (std::vector<uint8_t>{200, 100, 55, 255}));

    // A new context: the program builds again from its sources at its next use.
    GLContext::begin();
    // The program's GL name belonged to the context before. It reads as 0 until use builds a new
    // one, and asking for it does not start the build.
    EXPECT_EQ(program->getProgram(), 0u);
    EXPECT_TRUE(program->use());
    EXPECT_NE(program->getProgram(), 0u);
    // The rebuilt program has to answer for its uniforms again, as locations belong to one linked
    // program.
    EXPECT_GE(program->getUniformLocation(GLProgram::UNIFORM_NAME_P_MATRIX), 0);

    const size_t before = CountLines("does not compile");
    // The fragment source uses a name that is declared nowhere. Creation returns null and logs a
    // single line.
    EXPECT_EQ(GLProgram::createWithByteArrays(kLumaVertex, "void main() { gl_FragColor = undefined; }"), nullptr);
    EXPECT_EQ(CountLines("does not compile"), before + 1);
}

} // namespace
