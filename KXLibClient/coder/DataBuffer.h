// The base of every media buffer: a data block with a capacity and a valid length, and
// the format record that says what its bytes are.
//
// Buffers are not locked: a buffer belongs to one thread at a time (the engine thread
// for packet, stage and output buffers). A buffer owns its block; whoever creates a
// buffer deletes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class CDataBufferInfo {
public:
    virtual ~CDataBufferInfo() = default;
    virtual bool IsAudio() const = 0;
    // Bytes one element (a pixel, a sample frame) takes; 0 for coded bytes.
    virtual int GetElemSize() const = 0;
    virtual std::unique_ptr<CDataBufferInfo> Duplicate() const = 0;
    // The text by which a coder method string names this format.
    virtual std::string ConvertToString() const = 0;
};

class CDataBuffer {
public:
    CDataBuffer() = default;
    virtual ~CDataBuffer() = default;
    CDataBuffer(const CDataBuffer&) = delete;
    CDataBuffer& operator=(const CDataBuffer&) = delete;

    virtual bool IsAudio() const = 0;
    // Takes the format from info and allocates: size bytes, or with size 0 what the format
    // needs. The result is whether a block was allocated; a failed Create leaves no block
    // and a length and capacity of 0.
    virtual bool Create(const CDataBufferInfo* info, size_t size) = 0;
    virtual uint8_t* GetData() const = 0;
    virtual size_t GetCapacity() const = 0;
    // Makes the capacity at least size, keeping the contents; a failure keeps the old block.
    virtual bool CheckAlloc(size_t size) = 0;
    virtual size_t GetLength() const = 0;
    // A length beyond the capacity is cut to the capacity (and logged).
    virtual void SetLength(size_t length) = 0;
    // The other's bytes and length when the formats match; false changes nothing.
    virtual bool Copy(const CDataBuffer* other) = 0;
    // The other's bytes and length whatever its format.
    virtual bool CopyDataOnly(const CDataBuffer* other);
    virtual bool IsFixedSize() const = 0;
    virtual void Flush() {}

    // data <= p < data + (length when withinLength, else capacity).
    bool ContainsPointer(const void* p, bool withinLength) const;
    // data <= p and p + n <= data + (length or capacity).
    bool ContainsRange(const void* p, size_t n, bool withinLength) const;

    // Three planes (Y, U, V) instead of packed pixels. Nothing in the client sets it.
    bool IsPlanar() const { return m_planar; }
    void SetPlanar(bool planar) { m_planar = planar; }

private:
    bool m_planar = false;
};
