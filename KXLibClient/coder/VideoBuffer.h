// Pictures and coded video: the video format record with its text form, and the buffer
// that carries received packets, stage results and decoded frames.
#pragma once

#include "coder/BufferBlock.h"
#include "coder/DataBuffer.h"
#include "coder/KXVideoFormats.h"

#include <string_view>

class CVideoBufferInfo : public CDataBufferInfo {
public:
    bool IsAudio() const override { return false; }
    // The pixel size of the data format.
    int GetElemSize() const override { return GetPixelSize(dataFormat); }
    std::unique_ptr<CDataBufferInfo> Duplicate() const override;
    // "w,h,format" for a whole frame in one format, "w,h,format,dataFormat" for a whole
    // frame whose bytes differ in form, else all eight values.
    std::string ConvertToString() const override;
    // Reads 3, 4 or 8 values (the order ConvertToString writes). The fields are written
    // before they are checked, so a caller discards the record on false. Frame flag and
    // frame number are left as they were.
    virtual bool ConvertFromString(std::string_view text);

    // Bytes a pixel of the format takes: 4, 3, 0, 2, 2, 4 for formats 1 to 6, else 0.
    static int GetPixelSize(int format);
    bool IsWholeFrame() const { return width == fullWidth && height == fullHeight && x == 0 && y == 0; }

    int32_t width = 0;  // the picture area the buffer describes
    int32_t height = 0;
    int32_t x = 0; // where that area lies in the full frame
    int32_t y = 0;
    int32_t fullWidth = 0; // the full frame, from which fixed-size blocks are sized
    int32_t fullHeight = 0;
    int32_t format = 0;     // tKXvideoFormats of the picture the stream carries
    int32_t dataFormat = 0; // the form of this buffer's bytes: the format, or 3 for coded bytes
    bool frameFlag = false;
    int32_t frameNumber = 0; // the coder's 16-bit frame number
};

class CVideoBuffer : public CDataBuffer {
public:
    CVideoBuffer();
    ~CVideoBuffer() override = default;

    bool IsAudio() const override { return false; }
    // Size 0 sizes the block from the data format over the full frame: 4 bytes a pixel
    // for formats 1 and 6, 2 for 4 and 5 (length = capacity), 3 for format 2 with 4 bytes
    // to spare, and 16 bytes of room with length 0 for coded bytes.
    bool Create(const CDataBufferInfo* info, size_t size) override;
    uint8_t* GetData() const override { return m_block.Data(); }
    size_t GetCapacity() const override { return m_block.Capacity(); }
    bool CheckAlloc(size_t size) override { return m_block.Grow(size); }
    size_t GetLength() const override { return m_block.Length(); }
    void SetLength(size_t length) override { m_block.SetLength(length); }
    // Needs a video buffer of the same data format and full frame size; the format record
    // is not copied.
    bool Copy(const CDataBuffer* other) override;
    // Takes the other's frame number too.
    bool CopyDataOnly(const CDataBuffer* other) override;
    bool IsFixedSize() const override { return m_info.dataFormat != KX_FORMAT_DATA; }
    // Empties coded buffers only; fixed-size pictures keep their length.
    void Flush() override;

    // The same format record and a copy of the valid bytes; null when allocation fails.
    virtual std::unique_ptr<CVideoBuffer> CreateCopy() const;
    // A whole frame in one format from tightly packed pixels (length bytes are read).
    virtual bool CreateFromRawData(int format, int height, int width, const uint8_t* pixels);
    // A whole width x height frame cut from a picture stride pixels wide, starting at
    // (x0, y0), taking every (skipY + 1)-th row and, with skipX > 0, every (skipX + 1)-th
    // pixel (4- and 2-byte pixels only).
    virtual bool CreateFromRawDataEx(int format, int ignored, int stride, const uint8_t* source, int x0, int y0,
                                     int width, int height, int skipX, int skipY);
    // A whole frame inflated from a zlib block that must fill it exactly.
    virtual bool CreateFromPackedData(int format, int height, int width, const uint8_t* packed,
                                      size_t packedLength);
    // Sets the frame flag to IsSingleColour() and returns it.
    virtual bool UpdateSingleColourCheck();

    // Grows to length, copies the bytes and sets length and frame flag; logs on failure.
    bool OverwriteFromData(const uint8_t* data, size_t length, bool frameFlag);
    // Whether every pixel held has the colour of the first (ignoring the unused bits of
    // formats 1, 5 and 6). True for an empty frame or no block; false for coded bytes.
    bool IsSingleColour() const;

    CVideoBufferInfo& GetInfo() { return m_info; }
    const CVideoBufferInfo& GetInfo() const { return m_info; }

private:
    CVideoBufferInfo m_info;
    CBufferBlock m_block;
};
