#include "H264TestStreams.h"

#include "coder/H264LogHook.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace h264test {

std::vector<uint8_t> SolidPicture(int width, int height, Rgba colour)
{
    std::vector<uint8_t> picture(static_cast<size_t>(width) * height * 4);
    for (size_t i = 0; i < picture.size(); i += 4)
        std::copy(colour.begin(), colour.end(), picture.begin() + i);
    return picture;
}

namespace {

void PutGradient(std::vector<uint8_t>& picture, int width, int height, int shift)
{
    for (int row = 0; row < height; ++row) {
        for (int col = 0; col < width; ++col) {
            const int x = (col + shift) % width;
            uint8_t* p = &picture[(static_cast<size_t>(row) * width + col) * 4];
            p[0] = static_cast<uint8_t>(40 + x * 170 / std::max(340, 2 * (width - 1)));
            p[1] = static_cast<uint8_t>(30 + row * 190 / std::max(380, 2 * (height - 1)));
            p[2] = static_cast<uint8_t>(200 - (x + row) * 150 / std::max(600, 4 * (width + height - 2)));
            p[3] = 255;
        }
    }
}

} // namespace

std::vector<uint8_t> GradientPicture(int width, int height)
{
    std::vector<uint8_t> picture(static_cast<size_t>(width) * height * 4);
    PutGradient(picture, width, height, 0);
    return picture;
}

std::vector<uint8_t> MovingPicture(int width, int height, int index)
{
    std::vector<uint8_t> picture(static_cast<size_t>(width) * height * 4);
    PutGradient(picture, width, height, index * 3);
    const int box = std::max(8, std::min(width, height) / 6);
    const int left = (index * 7) % std::max(1, width - box);
    const int top = (index * 5) % std::max(1, height - box);
    for (int row = top; row < top + box; ++row)
        for (int col = left; col < left + box; ++col)
            std::fill_n(&picture[(static_cast<size_t>(row) * width + col) * 4], 3, uint8_t{235});
    return picture;
}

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
                if (std::abs(g[c] - w[c]) > tolerance) {
                    text += "pixel " + std::to_string(col) + "," + std::to_string(row) + " is " + Show(g) +
                            ", want " + Show(w) + "; ";
                    ++found;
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
        const bool key = std::find(keyFrames.begin(), keyFrames.end(), static_cast<int>(i)) != keyFrames.end();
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
