// The H.264 stage inside a real decoder, [I:[W,H,1,3]][HD], fed whatever a server or a
// broken peer can send. libavcodec's own parsing is not ours; what we do with its results
// is: every picture it hands back, of whatever layout and size, must be converted into
// exactly the declared W x H opaque pixels, and nothing may read or write out of bounds.
//
// Input: bytes 0 and 1 give the declared width and height (1 to 256 each, so a stream is
// declared larger or smaller than it is), then records until the bytes run out:
//   u16 length, u8 flags (bit 0: end the frame after this packet), `length` bytes.
#include "coder/Decoder.h"
#include "coder/VideoBuffer.h"
#include "osa/ByteReader.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

void Check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

// Every picture is the declared size and every pixel's fourth byte is 255.
void CheckPicture(const CCoder& coder, int width, int height)
{
    const auto* out = dynamic_cast<const CVideoBuffer*>(coder.GetOutput());
    Check(out != nullptr);
    Check(out->GetLength() == static_cast<size_t>(width) * height * 4);
    const uint8_t* pixels = out->GetData();
    for (size_t i = 3; i < out->GetLength(); i += 4)
        Check(pixels[i] == 255);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ByteReader reader(data, size);
    uint8_t w = 0, h = 0;
    if (!reader.u8(w) || !reader.u8(h))
        return 0;
    const int width = w + 1, height = h + 1;
    const std::string method = "[I:[" + std::to_string(width) + "," + std::to_string(height) + ",1,3]][HD]";
    CDecoder coder;
    Check(coder.Setup(method.c_str()));

    CVideoBuffer packet;
    int frame = 1;
    while (!reader.atEnd()) {
        uint16_t length = 0;
        uint8_t flags = 0;
        const uint8_t* bytes = nullptr;
        if (!reader.u16(length) || !reader.u8(flags))
            break;
        // A record cut short still goes in with what is there.
        const size_t take = length <= reader.remaining() ? length : reader.remaining();
        reader.view(bytes, take);
        Check(packet.OverwriteFromData(bytes, take, true));
        packet.GetInfo().frameNumber = frame;
        const eCoderResult code = coder.Code(0, &packet, CODE_FLAG_NONE);
        Check(code == CR_READY || code == CR_MOREDATA || code == CR_CORRUPTION || code == CR_ERROR);
        if (code == CR_READY)
            CheckPicture(coder, width, height);
        if (flags & 1) {
            if (coder.EndFrame() == CR_READY)
                CheckPicture(coder, width, height);
            ++frame;
        }
    }
    if (coder.EndFrame() == CR_READY)
        CheckPicture(coder, width, height);
    return 0;
}
