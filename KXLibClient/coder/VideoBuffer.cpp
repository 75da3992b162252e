/*
 * Holds pictures and coded video as a format record, m_info, paired with a byte block, m_block,
 * and turns the record into comma-separated text and back. Create is the common path: it replaces
 * the record, then allocates, and the CreateFrom functions and CreateCopy call it before they fill
 * the block. dataFormat decides how the bytes are treated: pictures get a length from the full
 * frame, while coded bytes start empty and can be flushed. A failed load can leave the new record
 * in place, so the contents count only after success.
 */
#include "coder/VideoBuffer.h"

#include "coder/BufferInfoText.h"
#include "coder/KXMemory.h"
#include "coder/PackMemory.h"
#include "log/KXLog.h"

#include <climits>
#include <cstdio>
#include <cstring>

namespace {

constexpr int32_t kMaxSide = 4096;

bool InRange(int32_t v, int32_t low, int32_t high)
{
    return v >= low && v <= high;
}

CVideoBufferInfo WholeFrame(int format, int height, int width)
{
    CVideoBufferInfo info;
    info.width = info.fullWidth = width;
    info.height = info.fullHeight = height;
    info.format = info.dataFormat = format;
    return info;
}

// Builds the value lowest byte first whatever the host's byte order: bytes 0x34 0x12 give 0x1234,
// so the masks in IsSingleColour pick the same bits everywhere.
uint32_t LoadPixel(const uint8_t* p, int size)
{
    uint32_t v = 0;
    for (int i = 0; i < size; ++i)
        v |= static_cast<uint32_t>(p[i]) << (8 * i);
    return v;
}

} // namespace

std::unique_ptr<CDataBufferInfo> CVideoBufferInfo::Duplicate() const
{
    return std::make_unique<CVideoBufferInfo>(*this);
}

std::string CVideoBufferInfo::ConvertToString() const
{
    char text[KX_FORMAT_TEXT_MAX + 1];
    if (IsWholeFrame() && format == dataFormat)
        std::snprintf(text, sizeof text, "%d,%d,%d", width, height, format);
    else if (IsWholeFrame())
        std::snprintf(text, sizeof text, "%d,%d,%d,%d", width, height, format, dataFormat);
    else
        std::snprintf(text, sizeof text, "%d,%d,%d,%d,%d,%d,%d,%d", width, height, format, dataFormat, x, y,
                      fullWidth, fullHeight);
    return text;
}

bool CVideoBufferInfo::ConvertFromString(std::string_view text)
{
    int64_t read[8] = {};
    const size_t count = SplitFormatText(text, read, 8);
    int32_t v[8];
    for (size_t i = 0; i < 8; ++i)
        v[i] = FormatFieldSaturated(read[i]);
    switch (count) {
    case 3:
    case 4:
        // The short forms describe a whole frame: "640,480,1" sets both sizes to 640 x 480, the
        // offset to 0,0 and both formats to 1.
        width = fullWidth = v[0];
        height = fullHeight = v[1];
        format = v[2];
        dataFormat = count == 4 ? v[3] : v[2];
        x = y = 0;
        break;
    case 8:
        width = v[0];
        height = v[1];
        format = v[2];
        dataFormat = v[3];
        x = v[4];
        y = v[5];
        fullWidth = v[6];
        fullHeight = v[7];
        break;
    default:
        return false;
    }
    // Offsets may be negative, down to -4096, while sizes start at 1, so the text of a default
    // record does not read back.
    return InRange(width, 1, kMaxSide) && InRange(height, 1, kMaxSide) && InRange(fullWidth, 1, kMaxSide) &&
           InRange(fullHeight, 1, kMaxSide) && InRange(format, KX_FORMAT_FIRST, KX_FORMAT_LAST) &&
           InRange(dataFormat, KX_FORMAT_FIRST, KX_FORMAT_LAST) && InRange(x, -kMaxSide, kMaxSide) &&
           InRange(y, -kMaxSide, kMaxSide);
}

int CVideoBufferInfo::GetPixelSize(int format)
{
    // Indexed by format - 1, so the range test has to guard the lookup.
    static const int kSizes[] = {4, 3, 0, 2, 2, 4};
    return InRange(format, KX_FORMAT_FIRST, KX_FORMAT_LAST) ? kSizes[format - 1] : 0;
}

CVideoBuffer::CVideoBuffer() : m_block(KXVideoMemoryAlloc, KXVideoMemoryFree) {}

bool CVideoBuffer::Create(const CDataBufferInfo* info, size_t size)
{
    const CVideoBufferInfo* video = dynamic_cast<const CVideoBufferInfo*>(info);
    if (!video)
        return false;
    m_block.Free();
    m_info = *video;
    // A given size is used as it stands, without regard to format or frame size; only size 0
    // reaches the calculation below.
    if (size)
        return m_block.Allocate(size);

    if (m_info.fullWidth < 0 || m_info.fullHeight < 0) {
        m_block.Reset();
        return false;
    }
    // Negative sides had to be turned away first, since the cast would make them huge. The product
    // needs 64 bits because 50000 x 50000 already exceeds a 32-bit int.
    const uint64_t pixels = static_cast<uint64_t>(m_info.fullWidth) * static_cast<uint64_t>(m_info.fullHeight);
    size_t length = 0;
    size_t capacity = 0;
    switch (m_info.dataFormat) {
    case KX_FORMAT_XRGB:
    case KX_FORMAT_JSXRGB:
        length = capacity = static_cast<size_t>(pixels * 4);
        break;
    case KX_FORMAT_RGB565:
    case KX_FORMAT_RGB555:
        length = capacity = static_cast<size_t>(pixels * 2);
        break;
    case KX_FORMAT_RGB:
        length = static_cast<size_t>(pixels * 3);
        // A 10 x 10 frame gets length 300 and capacity 304; the spare bytes are not part of the
        // length.
        capacity = length + 4;
        break;
    case KX_FORMAT_DATA:
        capacity = 16;
        break;
    default:
        m_block.Reset();
        return false;
    }
    if (!m_block.Allocate(capacity))
        return false;
    m_block.SetLength(length);
    return true;
}

bool CVideoBuffer::Copy(const CDataBuffer* other)
{
    const CVideoBuffer* video = dynamic_cast<const CVideoBuffer*>(other);
    if (!video || video->m_info.dataFormat != m_info.dataFormat || video->m_info.fullWidth != m_info.fullWidth ||
        video->m_info.fullHeight != m_info.fullHeight)
        return false;
    return m_block.Assign(video->GetData(), video->GetLength());
}

bool CVideoBuffer::CopyDataOnly(const CDataBuffer* other)
{
    // The frame number is taken before the base copy runs, so it changes even if that copy then
    // fails.
    if (const CVideoBuffer* video = dynamic_cast<const CVideoBuffer*>(other))
        m_info.frameNumber = video->m_info.frameNumber;
    return CDataBuffer::CopyDataOnly(other);
}

void CVideoBuffer::Flush()
{
    if (m_info.dataFormat == KX_FORMAT_DATA)
        m_block.SetLength(0);
}

std::unique_ptr<CVideoBuffer> CVideoBuffer::CreateCopy() const
{
    auto copy = std::make_unique<CVideoBuffer>();
    // An empty buffer passes size 0 here, so Create sizes the copy's block from the format.
    if (!copy->Create(&m_info, GetLength()) || !copy->m_block.Assign(GetData(), GetLength()))
        return nullptr;
    return copy;
}

bool CVideoBuffer::CreateFromRawData(int format, int height, int width, const uint8_t* pixels)
{
    const CVideoBufferInfo info = WholeFrame(format, height, width);
    // The length test turns away coded bytes, which Create accepts with length 0.
    if (!pixels || !Create(&info, 0) || GetLength() == 0)
        return false;
    std::memcpy(GetData(), pixels, GetLength());
    return true;
}

bool CVideoBuffer::CreateFromRawDataEx(int format, int, int stride, const uint8_t* source, int x0, int y0, int width,
                                       int height, int skipX, int skipY)
{
    const int pixel = CVideoBufferInfo::GetPixelSize(format);
    // The source has no size of its own, so at least keep every read inside the rows
    // and columns the arguments describe.
    if (!source || pixel == 0 || width <= 0 || height <= 0 || x0 < 0 || y0 < 0 || skipY < 0 || stride <= 0)
        return false;
    const int64_t columnStep = skipX > 0 ? int64_t(skipX) + 1 : 1;
    // stride, x0 and the steps count pixels, not bytes. With x0 10, width 4 and skipX 1 the last
    // column read is 10 + 3 * 2 = 16, so stride must be at least 17.
    if (x0 + (int64_t(width) - 1) * columnStep >= stride)
        return false;
    if (skipX > 0 && pixel != 4 && pixel != 2)
        return false;
    const CVideoBufferInfo info = WholeFrame(format, height, width);
    if (!Create(&info, 0) || GetLength() < size_t(width) * size_t(height) * size_t(pixel))
        return false;

    const size_t rowBytes = size_t(width) * size_t(pixel);
    uint8_t* out = GetData();
    for (int row = 0; row < height; ++row, out += rowBytes) {
        // With y0 2 and skipY 1, output row 3 comes from source row 2 + 3 * 2 = 8. The caller
        // answers for the source having that many rows.
        const int64_t sourceRow = int64_t(y0) + int64_t(row) * (int64_t(skipY) + 1);
        const uint8_t* in = source + (sourceRow * stride + x0) * pixel;
        if (skipX <= 0) {
            std::memcpy(out, in, rowBytes);
            continue;
        }
        for (int column = 0; column < width; ++column)
            std::memcpy(out + size_t(column) * size_t(pixel), in + column * columnStep * pixel, size_t(pixel));
    }
    return true;
}

bool CVideoBuffer::CreateFromPackedData(int format, int height, int width, const uint8_t* packed,
                                        size_t packedLength)
{
    const CVideoBufferInfo info = WholeFrame(format, height, width);
    // long has 32 bits on some platforms, so larger lengths are refused before the casts below
    // could change them.
    if (!Create(&info, 0) || packedLength > static_cast<size_t>(LONG_MAX) ||
        GetLength() > static_cast<size_t>(LONG_MAX))
        return false;
    return UnpackMemory(packed, static_cast<long>(packedLength), GetData(), static_cast<long>(GetLength()));
}

bool CVideoBuffer::UpdateSingleColourCheck()
{
    m_info.frameFlag = IsSingleColour();
    return m_info.frameFlag;
}

bool CVideoBuffer::OverwriteFromData(const uint8_t* data, size_t length, bool frameFlag)
{
    if (!m_block.Assign(data, length)) {
        KXLogLine(LOG_LEVEL_ERROR, "Could not overwrite video buffer with new data");
        return false;
    }
    m_info.frameFlag = frameFlag;
    return true;
}

bool CVideoBuffer::IsSingleColour() const
{
    if (m_info.fullWidth <= 0 || m_info.fullHeight <= 0 || !GetData())
        return true;
    uint32_t mask = 0;
    int pixel = 0;
    switch (m_info.dataFormat) {
    case KX_FORMAT_XRGB:
    case KX_FORMAT_JSXRGB:
        // LoadPixel puts the fourth byte in the top eight bits, which this mask drops, so pixels
        // differing only there count as equal.
        mask = 0x00FFFFFF;
        pixel = 4;
        break;
    case KX_FORMAT_RGB:
        mask = 0x00FFFFFF;
        pixel = 3;
        break;
    case KX_FORMAT_RGB565:
        mask = 0xFFFF;
        pixel = 2;
        break;
    case KX_FORMAT_RGB555:
        mask = 0x7FFF;
        pixel = 2;
        break;
    default:
        return false;
    }
    // Only the pixels the buffer holds: a block smaller than the frame is never read past.
    uint64_t pixels = static_cast<uint64_t>(m_info.fullWidth) * static_cast<uint64_t>(m_info.fullHeight);
    // A 10 x 10 frame of 4-byte pixels holding only 200 bytes is judged on its first 50 pixels;
    // with no whole pixel held the answer is true.
    if (pixels > GetLength() / size_t(pixel))
        pixels = GetLength() / size_t(pixel);
    const uint8_t* data = GetData();
    const uint32_t first = pixels ? LoadPixel(data, pixel) & mask : 0;
    for (uint64_t i = 1; i < pixels; ++i)
        if ((LoadPixel(data + i * size_t(pixel), pixel) & mask) != first)
            return false;
    return true;
}
