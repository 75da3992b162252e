// The one bounds-checked reader and writer for bytes that cross a trust boundary.
//
// Every read checks what is left. A read past the end yields zero, consumes nothing
// and sets the error flag, which stays set: a parser may read a whole record and test
// ok() once. Multi-byte values are little-endian unless the name says big-endian (be*).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

class ByteReader {
public:
    ByteReader(const void* data, size_t size) : m_data(static_cast<const uint8_t*>(data)), m_size(data ? size : 0) {}

    bool ok() const { return !m_failed; }
    size_t size() const { return m_size; }
    size_t position() const { return m_pos; }
    size_t remaining() const { return m_size - m_pos; }
    bool atEnd() const { return m_pos == m_size; }
    const uint8_t* data() const { return m_data; }

    bool u8(uint8_t& v) { return take(v, 1, false); }
    bool u16(uint16_t& v) { return take(v, 2, false); }
    bool u32(uint32_t& v) { return take(v, 4, false); }
    bool u64(uint64_t& v) { return take(v, 8, false); }
    bool be16(uint16_t& v) { return take(v, 2, true); }
    bool be32(uint32_t& v) { return take(v, 4, true); }
    bool i8(int8_t& v) { return signedTake<uint8_t>(v); }
    bool i16(int16_t& v) { return signedTake<uint16_t>(v); }
    bool i32(int32_t& v) { return signedTake<uint32_t>(v); }
    bool i64(int64_t& v) { return signedTake<uint64_t>(v); }
    bool f32(float& v)
    {
        uint32_t bits = 0;
        const bool good = u32(bits);
        std::memcpy(&v, &bits, sizeof v);
        return good;
    }
    bool f64(double& v)
    {
        uint64_t bits = 0;
        const bool good = u64(bits);
        std::memcpy(&v, &bits, sizeof v);
        return good;
    }

    // Copies n bytes out; on a short buffer the output is zero-filled.
    bool bytes(void* out, size_t n)
    {
        if (!have(n)) {
            if (out && n)
                std::memset(out, 0, n);
            return false;
        }
        if (n)
            std::memcpy(out, m_data + m_pos, n);
        m_pos += n;
        return true;
    }
    // Points at the next n bytes without copying them.
    bool view(const uint8_t*& out, size_t n)
    {
        if (!have(n)) {
            out = nullptr;
            return false;
        }
        out = m_data + m_pos;
        m_pos += n;
        return true;
    }
    bool skip(size_t n)
    {
        if (!have(n))
            return false;
        m_pos += n;
        return true;
    }
    // A fixed-size text field: the bytes up to the first NUL, or all of them.
    bool fixedString(std::string& out, size_t n)
    {
        const uint8_t* p = nullptr;
        if (!view(p, n)) {
            out.clear();
            return false;
        }
        const void* nul = std::memchr(p, 0, n);
        out.assign(reinterpret_cast<const char*>(p), nul ? static_cast<const uint8_t*>(nul) - p : n);
        return true;
    }
    // A reader over the next n bytes, which this reader consumes.
    ByteReader sub(size_t n)
    {
        const uint8_t* p = nullptr;
        if (!view(p, n))
            return ByteReader(nullptr, 0).failed();
        return ByteReader(p, n);
    }
    void fail() { m_failed = true; }

private:
    bool have(size_t n)
    {
        if (m_failed || n > m_size - m_pos) {
            m_failed = true;
            return false;
        }
        return true;
    }
    template <typename T>
    bool take(T& v, size_t n, bool bigEndian)
    {
        v = 0;
        if (!have(n))
            return false;
        uint64_t value = 0;
        for (size_t i = 0; i < n; ++i) {
            const uint64_t byte = m_data[m_pos + i];
            value |= bigEndian ? byte << (8 * (n - 1 - i)) : byte << (8 * i);
        }
        v = static_cast<T>(value);
        m_pos += n;
        return true;
    }
    template <typename U, typename S>
    bool signedTake(S& v)
    {
        U u = 0;
        const bool good = take(u, sizeof(U), false);
        v = static_cast<S>(u);
        return good;
    }
    ByteReader failed()
    {
        m_failed = true;
        return *this;
    }

    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
    bool m_failed = false;
};

// Composes records into a caller's fixed buffer or a growing vector. A write that
// does not fit writes nothing and sets the error flag.
class ByteWriter {
public:
    ByteWriter(void* buffer, size_t capacity) : m_buffer(static_cast<uint8_t*>(buffer)), m_capacity(buffer ? capacity : 0) {}
    explicit ByteWriter(std::vector<uint8_t>& out) : m_vector(&out), m_start(out.size()) {}

    bool ok() const { return !m_failed; }
    // Bytes written through this writer.
    size_t size() const { return m_vector ? m_vector->size() - m_start : m_pos; }

    bool u8(uint8_t v) { return put(v, 1, false); }
    bool u16(uint16_t v) { return put(v, 2, false); }
    bool u32(uint32_t v) { return put(v, 4, false); }
    bool u64(uint64_t v) { return put(v, 8, false); }
    bool be16(uint16_t v) { return put(v, 2, true); }
    bool be32(uint32_t v) { return put(v, 4, true); }
    bool i8(int8_t v) { return u8(static_cast<uint8_t>(v)); }
    bool i16(int16_t v) { return u16(static_cast<uint16_t>(v)); }
    bool i32(int32_t v) { return u32(static_cast<uint32_t>(v)); }
    bool i64(int64_t v) { return u64(static_cast<uint64_t>(v)); }
    bool f32(float v)
    {
        uint32_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        return u32(bits);
    }
    bool f64(double v)
    {
        uint64_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        return u64(bits);
    }
    bool bytes(const void* data, size_t n)
    {
        uint8_t* p = reserve(n);
        if (!p)
            return false;
        if (n)
            std::memcpy(p, data, n);
        return true;
    }
    bool zeros(size_t n)
    {
        uint8_t* p = reserve(n);
        if (!p)
            return false;
        if (n)
            std::memset(p, 0, n);
        return true;
    }
    // A text into a fixed-size field, cut to fit and padded with NULs.
    bool fixedString(std::string_view text, size_t n)
    {
        uint8_t* p = reserve(n);
        if (!p)
            return false;
        const size_t used = text.size() < n ? text.size() : n;
        if (n)
            std::memset(p, 0, n);
        if (used)
            std::memcpy(p, text.data(), used);
        return true;
    }
    // Overwrites a 32-bit little-endian value already written at offset (a length patched
    // in once the body is known).
    bool patchU32(size_t offset, uint32_t v)
    {
        if (m_failed || offset > size() || size() - offset < 4) {
            m_failed = true;
            return false;
        }
        uint8_t* base = m_vector ? m_vector->data() + m_start : m_buffer;
        for (size_t i = 0; i < 4; ++i)
            base[offset + i] = static_cast<uint8_t>(v >> (8 * i));
        return true;
    }

private:
    uint8_t* reserve(size_t n)
    {
        if (m_failed)
            return nullptr;
        if (m_vector) {
            const size_t at = m_vector->size();
            m_vector->resize(at + n);
            return m_vector->data() + at;
        }
        if (n > m_capacity - m_pos) {
            m_failed = true;
            return nullptr;
        }
        uint8_t* p = m_buffer + m_pos;
        m_pos += n;
        return p;
    }
    bool put(uint64_t v, size_t n, bool bigEndian)
    {
        uint8_t* p = reserve(n);
        if (!p)
            return false;
        for (size_t i = 0; i < n; ++i)
            p[i] = static_cast<uint8_t>(bigEndian ? v >> (8 * (n - 1 - i)) : v >> (8 * i));
        return true;
    }

    uint8_t* m_buffer = nullptr;
    size_t m_capacity = 0;
    size_t m_pos = 0;
    std::vector<uint8_t>* m_vector = nullptr;
    size_t m_start = 0;
    bool m_failed = false;
};

// A cursor over text from outside, held as a wide string with one character per byte
// (UTF-8 is not decoded). Looking past the end yields 0 and moving past it stops at the
// end, so a scanner may look ahead freely. Tokens are ASCII; letters match without case
// and nothing outside ASCII ever matches one.
class TextReader {
public:
    TextReader(const wchar_t* text, size_t length) : m_text(text), m_size(text ? length : 0) {}
    explicit TextReader(const std::wstring& text) : TextReader(text.data(), text.size()) {}

    size_t size() const { return m_size; }
    size_t position() const { return m_pos; }
    size_t remaining() const { return m_size - m_pos; }
    bool atEnd() const { return m_pos == m_size; }

    wchar_t peek(size_t ahead = 0) const { return ahead < m_size - m_pos ? m_text[m_pos + ahead] : L'\0'; }
    void advance(size_t n = 1) { m_pos += n < m_size - m_pos ? n : m_size - m_pos; }
    void seek(size_t position) { m_pos = position < m_size ? position : m_size; }

    bool startsWithNoCase(std::string_view token) const
    {
        if (token.size() > m_size - m_pos)
            return false;
        for (size_t i = 0; i < token.size(); ++i)
            if (!sameNoCase(m_text[m_pos + i], token[i]))
                return false;
        return true;
    }
    // Consumes the token when the text here starts with it.
    bool consumeNoCase(std::string_view token)
    {
        if (!startsWithNoCase(token))
            return false;
        m_pos += token.size();
        return true;
    }

    static bool isDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }

private:
    static bool sameNoCase(wchar_t c, char t)
    {
        const auto fold = [](uint32_t v) { return v >= 'a' && v <= 'z' ? v - ('a' - 'A') : v; };
        const uint32_t v = static_cast<uint32_t>(c);
        return v < 0x80 && fold(v) == fold(static_cast<unsigned char>(t));
    }

    const wchar_t* m_text;
    size_t m_size;
    size_t m_pos = 0;
};
