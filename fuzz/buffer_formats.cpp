// The format texts a server's method string names stream formats with, and whole-block
// inflation of untrusted data. Byte 0 picks the parser; the rest is its input.
#include "coder/AudioBuffer.h"
#include "coder/PackMemory.h"
#include "coder/VideoBuffer.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace {

// Feeds each input to one of four checks and traps when a required property fails. The two text
// checks parse a format record, write it out, parse the written form and require the same text
// again, then create a buffer from the record. The other two work on compressed blocks: one
// inflates raw bytes into a target whose size the input picks, the other packs the input and
// requires unpacking to restore it. Nothing is kept between inputs.
void Check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

void VideoText(std::string_view text)
{
    CVideoBufferInfo info;
    (void)info.GetElemSize();
    if (!info.ConvertFromString(text)) {
        (void)info.ConvertToString(); // what a caller might log of a refused record
        return;
    }
    // Compared with a second writing, not with the input, since an accepted text may be spelled
    // differently from what ConvertToString writes.
    const std::string written = info.ConvertToString();
    CVideoBufferInfo back;
    Check(back.ConvertFromString(written));
    Check(back.ConvertToString() == written);
    // Frames up to 256 x 256 are made and scanned; larger ones only cost time here.
    if (int64_t(info.fullWidth) * info.fullHeight <= 256 * 256) {
        CVideoBuffer buffer;
        if (buffer.Create(&info, 0)) {
            Check(buffer.GetLength() <= buffer.GetCapacity());
            if (buffer.GetLength())
                buffer.GetData()[buffer.GetLength() - 1] = 1;
            (void)buffer.IsSingleColour();
            // A null copy is accepted only for an empty buffer.
            Check(buffer.CreateCopy() != nullptr || buffer.GetLength() == 0);
        }
    }
}

void AudioText(std::string_view text)
{
    CAudioBufferInfo info;
    const bool valid = info.ConvertFromString(text);
    (void)info.GetElemSize();
    const std::string written = info.ConvertToString();
    if (!valid)
        return;
    CAudioBufferInfo back;
    Check(back.ConvertFromString(written));
    Check(back.ConvertToString() == written);
    CAudioBuffer buffer;
    // Creation must fail for an accepted record with dataFormat 2 and succeed for every other one.
    Check(buffer.Create(&info, 0) == (info.dataFormat != 2));
}

void Unpack(const uint8_t* data, size_t size)
{
    if (size < 2)
        return;
    // Little-endian, 0 to 65535: bytes 0x34 0x12 ask for 4660. It is independent of the packed
    // data, so the target can be too small or too large for it.
    const size_t targetLength = size_t(data[0]) | size_t(data[1]) << 8;
    std::vector<uint8_t> target(targetLength);
    const std::vector<uint8_t> source(data + 2, data + size);
    (void)UnpackMemory(source.empty() ? nullptr : source.data(), long(source.size()), target.data(),
                       long(target.size()));
}

void RoundTrip(const uint8_t* data, size_t size)
{
    // Leaves room for input that does not shrink: 1000 bytes get 1074, an empty input 64.
    std::vector<uint8_t> packed(size + size / 100 + 64);
    long packedLength = long(packed.size());
    Check(PackMemory(data, long(size), packed.data(), &packedLength));
    std::vector<uint8_t> back(size);
    Check(UnpackMemory(packed.data(), packedLength, back.data(), long(back.size())));
    Check(back == std::vector<uint8_t>(data, data + size));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    switch (data[0] % 4) {
    case 0:
        VideoText(text);
        break;
    case 1:
        AudioText(text);
        break;
    case 2:
        Unpack(data + 1, size - 1);
        break;
    default:
        RoundTrip(data + 1, size - 1);
        break;
    }
    return 0;
}
