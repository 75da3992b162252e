// Decoding PNG and JPEG made by the real libraries, and refusing what the page could send
// instead: corrupt, truncated, oversized, over-scanned or empty data.
#include "CocosTestSupport.h"
#include "ImageTestSupport.h"

#include "cocos2d/platform/Image.h"
#include "support/TestSupport.h"

#include <png.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

using cocos2d::Image;
using cocos2d::Texture2D;

namespace {

// Holds at most one Image per test case. Loops over several rows therefore decode into the same
// object, which also checks that a new load replaces what the last one left behind.
class ImageTest : public cocostest::CocosTest {
protected:
    // A fresh image per case, released at the end.
    Image* image()
    {
        // Created on first use and then shared, so repeated image() calls within a case look at
        // the same decoded picture.
        if (!m_image)
            m_image = new Image();
        return m_image;
    }
    void TearDown() override
    {
        // Still null when a case never called image(). The fixture owns the reference that new
        // gave it and drops it before the base class tears down.
        if (m_image)
            m_image->release();
        cocostest::CocosTest::TearDown();
    }

private:
    Image* m_image = nullptr;
};

// Encodes a 7 x 5 picture in four layouts and expects RGBA8888 from each of them, with grey copied
// into R, G and B and a missing alpha filled with 255.
TEST_F(ImageTest, PNGOfEveryColourTypeDecodesToRGBA)
{
    struct Case {
        const char* name;
        uint32_t format;
        int channels;
        bool alpha;
    };
    const Case cases[] = {
        {"RGBA", PNG_FORMAT_RGBA, 4, true},
        {"RGB", PNG_FORMAT_RGB, 3, false},
        {"grey", PNG_FORMAT_GRAY, 1, false},
        {"grey+alpha", PNG_FORMAT_GA, 2, true},
    };
    const int w = 7, h = 5;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> source(static_cast<size_t>(w) * h * c.channels);
        // 37 is odd, so i * 37 + 11 repeats only after 256 steps. The largest source has 7 * 5 * 4
        // = 140 bytes, so its values are all different and a swapped channel or shifted pixel
        // shows up.
        for (size_t i = 0; i < source.size(); ++i)
            source[i] = uint8_t(i * 37 + 11);
        // Alpha channels fully opaque, so that no premultiplication changes the colours.
        if (c.alpha)
            for (size_t i = c.channels - 1; i < source.size(); i += c.channels)
                source[i] = 255;
        const auto png = cocostest::MakePNG(w, h, source, c.format);
        ASSERT_TRUE(image()->initWithImageData(png.data(), static_cast<ptrdiff_t>(png.size())));
        EXPECT_EQ(image()->getFileType(), Image::Format::PNG);
        EXPECT_EQ(image()->getRenderFormat(), Texture2D::PixelFormat::RGBA8888);
        EXPECT_EQ(image()->getWidth(), w);
        EXPECT_EQ(image()->getHeight(), h);
        // 7 * 5 * 4 = 140 bytes for every row, whatever the channel count of the source.
        EXPECT_EQ(image()->getDataLen(), w * h * 4);
        // The output has an alpha byte in every case, so this flag must come from the PNG's own
        // colour type.
        EXPECT_EQ(image()->hasAlpha(), c.alpha);
        for (int p = 0; p < w * h; ++p) {
            const uint8_t* got = image()->getData() + p * 4;
            // Source and output have different strides: pixel 3 of the grey+alpha row starts at
            // byte 6 of the source and byte 12 of the output.
            const uint8_t* in = &source[static_cast<size_t>(p) * c.channels];
            const bool grey = c.channels <= 2;
            ASSERT_EQ(got[0], in[0]) << "pixel " << p;
            ASSERT_EQ(got[1], grey ? in[0] : in[1]) << "pixel " << p;
            ASSERT_EQ(got[2], grey ? in[0] : in[2]) << "pixel " << p;
            // Alpha is the last source channel, in[1] for grey+alpha and in[3] for RGBA.
            ASSERT_EQ(got[3], c.alpha ? in[c.channels - 1] : 255) << "pixel " << p;
        }
    }
}

TEST_F(ImageTest, PNGWithAlphaIsPremultiplied)
{
    // R, G, B, A -> premultiplied R, G, B (rounded), A.
    const std::vector<uint8_t> rgba = {200, 100, 50, 128, 255, 255, 255, 0, 10, 20, 30, 255, 255, 0, 128, 1};
    // Each colour is c * a / 255, rounded to nearest: 200 * 128 / 255 = 100.4 gives 100. The last
    // pixel tells rounding from truncation, as 128 * 1 / 255 = 0.502 must give 1 and not 0. Alpha
    // 0 clears the colour, alpha 255 keeps it.
    const uint8_t expected[] = {100, 50, 25, 128, 0, 0, 0, 0, 10, 20, 30, 255, 1, 0, 1, 1};
    const auto png = cocostest::MakePNG(4, 1, rgba, PNG_FORMAT_RGBA);
    ASSERT_TRUE(image()->initWithImageData(png.data(), static_cast<ptrdiff_t>(png.size())));
    EXPECT_TRUE(image()->hasPremultipliedAlpha());
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(image()->getData()[i], expected[i]) << "byte " << i;
}

// JPEG is lossy, so this compares a few points within a tolerance, for a baseline and a
// progressive file of the same picture.
TEST_F(ImageTest, JPEGDecodesCloseToItsSource)
{
    struct Case {
        const char* name;
        int scans;
    };
    const Case cases[] = {{"baseline", 0}, {"progressive", 1}};
    // Neither side is a multiple of 8, so the decoder has to crop the padded blocks at the right
    // and bottom edges.
    const int w = 33, h = 17; // not whole blocks
    std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &rgb[(static_cast<size_t>(y) * w + x) * 3];
            // Red depends only on x (changing at column 16) and green only on y (changing at row
            // 8). The four quadrants thus differ, and a flipped or transposed picture fails at the
            // probes.
            p[0] = x < w / 2 ? 220 : 30;
            p[1] = y < h / 2 ? 40 : 200;
            p[2] = 120;
        }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto jpeg = cocostest::MakeJPEG(w, h, rgb, 100, c.scans);
        ASSERT_TRUE(image()->initWithImageData(jpeg.data(), static_cast<ptrdiff_t>(jpeg.size())));
        EXPECT_EQ(image()->getFileType(), Image::Format::JPG);
        EXPECT_EQ(image()->getWidth(), w);
        EXPECT_EQ(image()->getHeight(), h);
        EXPECT_FALSE(image()->hasPremultipliedAlpha());
        // Away from the colour edges, within a few units at quality 100.
        const int probes[][2] = {{2, 2}, {w - 3, 2}, {2, h - 3}, {w - 3, h - 3}};
        for (const auto& probe : probes) {
            // The same pixel index serves both buffers, times 4 in the output and times 3 in the
            // source. Probe (30, 2) is pixel 2 * 33 + 30 = 96, at bytes 384 and 288.
            const size_t i = static_cast<size_t>(probe[1]) * w + probe[0];
            for (int ch = 0; ch < 3; ++ch)
                EXPECT_NEAR(image()->getData()[i * 4 + ch], rgb[i * 3 + ch], 6)
                    << "pixel (" << probe[0] << ", " << probe[1] << ") channel " << ch;
            // JPEG carries no alpha, so the decoder has to fill in opaque.
            EXPECT_EQ(image()->getData()[i * 4 + 3], 255);
        }
    }
}

TEST_F(ImageTest, JPEGScansAreCappedAtFiveHundred)
{
    struct Case {
        int scans;
        bool decodes;
    };
    // Both counts are one DC scan plus an equal share for each of 63 AC coefficients: 1 + 63 * 7 =
    // 442 and 1 + 63 * 9 = 568. They lie on either side of the cap of 500.
    const Case cases[] = {{442, true}, {568, false}};
    std::vector<uint8_t> rgb(16 * 16 * 3);
    for (size_t i = 0; i < rgb.size(); ++i)
        rgb[i] = uint8_t(i * 13);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scans);
        const auto jpeg = cocostest::MakeJPEG(16, 16, rgb, 90, c.scans);
        EXPECT_EQ(image()->initWithImageData(jpeg.data(), static_cast<ptrdiff_t>(jpeg.size())), c.decodes);
        // The accepted row comes first, so the refusal line is expected 0 times and then exactly
        // once.
        EXPECT_EQ(CountLines("more than 500 scans"), c.decodes ? 0u : 1u);
    }
}

// Every row must fail, log its own kind of message and leave the image empty. The good files are
// built once, and each damaged copy is made from them.
TEST_F(ImageTest, BadDataIsRefusedWithALogLine)
{
    const auto png = cocostest::MakePNG(64, 64, cocostest::PatternRGBA(64, 64), PNG_FORMAT_RGBA);
    const auto jpeg = cocostest::MakeJPEG(64, 64, std::vector<uint8_t>(64 * 64 * 3, 77), 90);
    // Takes the file by value, so the whole original stays available for the other rows.
    auto cut = [](std::vector<uint8_t> v, size_t keep) {
        v.resize(keep);
        return v;
    };
    // Inverting all eight bits guarantees that the byte really changes, whatever it held.
    auto flipped = [](std::vector<uint8_t> v, size_t at) {
        v[at] ^= 0xff;
        return v;
    };
    struct Case {
        const char* name;
        std::vector<uint8_t> data;
        const char* logged;
    };
    // Offsets follow the PNG layout: 20 bytes end after the width, and byte 30 lies in the
    // header's CRC (29 to 32). The size rows test two separate limits: 8193 x 1 breaks only the
    // side limit, while 8192 x 4097 has legal sides but is one row more than 8192 * 4096 =
    // 33,554,432 pixels.
    const Case cases[] = {
        {"empty", {}, "no data to decode"},
        {"neither format", {'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0}, "neither PNG nor JPEG"},
        {"PNG signature only", cut(png, 8), "PNG refused"},
        {"PNG cut in its header", cut(png, 20), "PNG refused"},
        {"PNG cut in its pixels", cut(png, png.size() / 2), "PNG refused"},
        {"PNG with a bad header CRC", flipped(png, 30), "PNG refused"},
        {"PNG with corrupt pixels", flipped(png, png.size() / 2), "PNG refused"},
        {"PNG side over 8192", cocostest::WithPNGSize(png, 8193, 1), "refused (sides up to 8192"},
        {"PNG over 32 M pixels", cocostest::WithPNGSize(png, 8192, 4097), "refused (sides up to 8192"},
        {"PNG of width 0", cocostest::WithPNGSize(png, 0, 4), "PNG refused"},
        {"JPEG start only", cut(jpeg, 3), "JPEG refused"},
        {"JPEG cut in its headers", cut(jpeg, 100), "JPEG refused"},
        {"JPEG cut in its data", cut(jpeg, jpeg.size() - 40), "JPEG refused"},
        {"JPEG side over 8192", cocostest::WithJPEGSize(jpeg, 8193, 16), "refused (sides up to 8192"},
        {"JPEG over 32 M pixels", cocostest::WithJPEGSize(jpeg, 8192, 4097), "refused (sides up to 8192"},
        {"JPEG of height 0", cocostest::WithJPEGSize(jpeg, 16, 0), "JPEG refused"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Several rows expect the same phrase, so only growth over this count proves that the
        // current row logged something.
        const size_t before = CountLines(c.logged);
        // An empty vector's data() may or may not be null, so the empty row passes nullptr
        // explicitly.
        EXPECT_FALSE(image()->initWithImageData(c.data.empty() ? nullptr : c.data.data(),
                                                static_cast<ptrdiff_t>(c.data.size())));
        EXPECT_GT(CountLines(c.logged), before) << "no line containing '" << c.logged << "'";
        // A failed decode leaves the image empty.
        EXPECT_EQ(image()->getData(), nullptr);
        // Files damaged in their pixels still have a good header, so a width of 0 shows that
        // nothing read from it is left behind.
        EXPECT_EQ(image()->getWidth(), 0);
        EXPECT_EQ(image()->getRenderFormat(), Texture2D::PixelFormat::NONE);
    }
}

TEST_F(ImageTest, RawDataNeedsAllItsBytesAndEightBits)
{
    const uint8_t pixels[16] = {255, 255, 255, 255, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    // 2 x 2 pixels of 4 bytes need exactly these 16 bytes. The last two arguments are the bits per
    // component and whether the colours are already premultiplied.
    EXPECT_TRUE(image()->initWithRawData(pixels, 16, 2, 2, 8, false));
    EXPECT_EQ(image()->getFileType(), Image::Format::RAW_DATA);
    EXPECT_EQ(image()->getDataLen(), 16);
    // Pixel (1, 2, 3, 4) has a low alpha, so equality shows that raw data is copied without
    // premultiplying it.
    EXPECT_EQ(std::memcmp(image()->getData(), pixels, 16), 0);
    EXPECT_FALSE(image()->hasPremultipliedAlpha());

    // One argument is wrong at a time: a byte too few, 16 bits, zero width, and null pixels.
    EXPECT_FALSE(image()->initWithRawData(pixels, 15, 2, 2, 8, false));
    EXPECT_FALSE(image()->initWithRawData(pixels, 16, 2, 2, 16, false));
    EXPECT_FALSE(image()->initWithRawData(pixels, 16, 0, 2, 8, false));
    EXPECT_FALSE(image()->initWithRawData(nullptr, 16, 2, 2, 8, false));
    // The picture loaded by the first call is gone too: a refused load does not keep the old
    // contents.
    EXPECT_EQ(image()->getData(), nullptr);
}

TEST_F(ImageTest, ResetEmptiesAndTheImageCanBeUsedAgain)
{
    const auto png = cocostest::MakePNG(3, 2, cocostest::PatternRGBA(3, 2), PNG_FORMAT_RGBA);
    ASSERT_TRUE(image()->initWithImageData(png.data(), static_cast<ptrdiff_t>(png.size())));
    image()->Reset();
    EXPECT_EQ(image()->getData(), nullptr);
    EXPECT_EQ(image()->getDataLen(), 0);
    EXPECT_EQ(image()->getWidth(), 0);
    EXPECT_EQ(image()->getHeight(), 0);
    EXPECT_EQ(image()->getFileType(), Image::Format::UNKNOWN);
    EXPECT_EQ(image()->getRenderFormat(), Texture2D::PixelFormat::NONE);
    EXPECT_EQ(image()->getNumberOfMipmaps(), 0);
    EXPECT_FALSE(image()->hasPremultipliedAlpha());
    image()->Reset(); // twice is harmless

    const uint8_t pixels[4] = {1, 2, 3, 4};
    // The flag comes straight from the last argument here, as raw bytes cannot tell whether they
    // are premultiplied.
    ASSERT_TRUE(image()->initWithRawData(pixels, 4, 1, 1, 8, true));
    EXPECT_TRUE(image()->hasPremultipliedAlpha());
    // Loads over the raw picture with no Reset between, and the width must go from 1 to 3.
    ASSERT_TRUE(image()->initWithImageData(png.data(), static_cast<ptrdiff_t>(png.size())));
    EXPECT_EQ(image()->getWidth(), 3);
}

TEST_F(ImageTest, FilesAreReadByTheirPathAsGiven)
{
    kxtest::TempDir dir;
    const auto png = cocostest::MakePNG(2, 2, cocostest::PatternRGBA(2, 2), PNG_FORMAT_RGBA);
    {
        // The inner scope closes the stream, so the bytes are flushed to disk before the image
        // reads the file.
        std::ofstream out(dir.file("pic.png"), std::ios::binary);
        out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    }
    EXPECT_TRUE(image()->initWithImageFile(dir.file("pic.png")));
    EXPECT_EQ(image()->getWidth(), 2);
    EXPECT_FALSE(image()->initWithImageFile(dir.file("missing.png")));
    // Checked before the directory is tried, so that a line logged for that case cannot disturb
    // the count.
    EXPECT_EQ(CountLines("cannot open"), 1u);
    EXPECT_FALSE(image()->initWithImageFile(dir.path()));
}

} // namespace
