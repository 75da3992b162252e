/*
 * Builds H.264 streams in memory and compares pictures for the tests. Generated pictures and
 * settings go into the encoder, and the packets that come out can be damaged on purpose before a
 * test uses them. Failures of the encoder are reported as test failures here, so a caller sees
 * them as an empty result. Pictures are tightly packed at four bytes a pixel throughout.
 */
#include "H264TestStreams.h"

#include "coder/H264LogHook.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace h264test {

// Rows have no padding, so pixel 2 of row 1 in a 16-wide picture starts at (1 * 16 + 2) * 4 = 72.
// The caller keeps col and row inside the picture.
Rgba PixelAt(const uint8_t* rgba, int width, int col, int row)
{
    const uint8_t* p = rgba + (static_cast<size_t>(row) * width + col) * 4;
    return {p[0], p[1], p[2], p[3]};
}

std::string Show(const Rgba& pixel)
{
    return std::to_string(pixel[0]) + "," + std::to_string(pixel[1]) + "," + std::to_string(pixel[2]) + "," +
           std::to_string(pixel[3]);
}

std::string Differences(const uint8_t* got, const uint8_t* want, int width, int height, int tolerance)
{
    std::string text;
    int found = 0;
    for (int row = 0; row < height && found < 3; ++row) {
        for (int col = 0; col < width && found < 3; ++col) {
            const Rgba g = PixelAt(got, width, col, row);
            const Rgba w = PixelAt(want, width, col, row);
            for (int c = 0; c < 4; ++c) {
                // A difference equal to the tolerance passes: with a tolerance of 2, 100 against
                // 102 is fine and 103 is reported.
                if (std::abs(g[c] - w[c]) > tolerance) {
                    text += "pixel " + std::to_string(col) + "," + std::to_string(row) + " is " + Show(g) +
                            ", want " + Show(w) + "; ";
                    ++found;
                    // One bad channel is enough; going on would list the same pixel again and use
                    // up the three places.
                    break;
                }
            }
        }
    }
    return text;
}

std::vector<tH264Packet> Encode(const tH264EncoderSettings& settings, const std::vector<std::vector<uint8_t>>& pictures,
                                const std::vector<int>& keyFrames)
{
    // libx264's progress lines go to the client's hook, not the test output.
    KXInstallAvLogHook();
    CH264Encoder encoder;
    if (!encoder.Open(settings)) {
        ADD_FAILURE() << "encoder: " << encoder.LastError();
        return {};
    }
    std::vector<tH264Packet> packets;
    for (size_t i = 0; i < pictures.size(); ++i) {
        // Key frames are picture indices from 0; an index beyond the last picture matches nothing.
        const bool key = std::find(keyFrames.begin(), keyFrames.end(), static_cast<int>(i)) != keyFrames.end();
        // The same vector goes into each call and into the flush, so it gathers the whole stream.
        // The row stride comes from the settings, which must therefore match the pictures' real
        // width.
        if (!encoder.Encode(pictures[i].data(), static_cast<size_t>(settings.width) * 4, eH264SourceLayout::RGBA, key,
                            packets)) {
            ADD_FAILURE() << "encoder: " << encoder.LastError();
            return {};
        }
    }
    if (!encoder.Flush(packets)) {
        ADD_FAILURE() << "encoder: " << encoder.LastError();
        return {};
    }
    return packets;
}

std::vector<std::vector<uint8_t>> MovingPictures(int width, int height, int count)
{
    std::vector<std::vector<uint8_t>> pictures;
    for (int i = 0; i < count; ++i)
        pictures.push_back(KXMakeMovingPicture(width, height, i));
    return pictures;
}

void Damage(std::vector<uint8_t>& packet)
{
    // Leaves the first quarter and the last four bytes alone and changes every third byte between.
    // A packet of 100 bytes is hit at 25, 28 and so on up to 94; one of five bytes or fewer stays
    // as it was. XOR with a nonzero value changes each byte it touches, and a second call restores
    // them.
    for (size_t i = packet.size() / 4; i + 4 < packet.size(); i += 3)
        packet[i] ^= 0x5A;
}

tH264EncoderSettings FaithfulSettings(int width, int height)
{
    tH264EncoderSettings settings;
    settings.width = width;
    settings.height = height;
    settings.qp = 0;
    settings.threads = 1;
    return settings;
}

} // namespace h264test
