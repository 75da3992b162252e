// Gathers the self-describing block containers of the "LZD" and "ZSD" stages over as many
// inputs as the server split them into:
//
//   offset 0  2 bytes  magic ("LZ" for LZ4, "Zs" for Zstandard)
//          2  4 bytes  csize, the compressed length (little-endian)
//          6  4 bytes  dsize, the decompressed length (little-endian)
//         10  csize    the compressed data
//
// The header is server data: it must be whole in the block's first input, and both sizes
// are held to the limit the stage's format allows before anything is gathered.
//
// Engine thread (the stage's thread); not locked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

enum eBlockGatherResult : int {
    KX_BLOCK_MORE_DATA = 0, // no block, or not all of it yet
    KX_BLOCK_READY = 1,     // a whole block is gathered
    KX_BLOCK_CORRUPT = 2,   // a header was refused, or a block start cut the last one short
    KX_BLOCK_NO_MEMORY = 3,
};

class CBlockGatherer {
public:
    static constexpr size_t kHeaderBytes = 10;

    // stageName names the stage in log lines ("LZ4 dec"); limit caps dsize.
    CBlockGatherer(char magic0, char magic1, const char* stageName, size_t limit);

    // The largest decompressed block accepted; a compressed block may be slightly larger.
    void SetLimit(size_t limit) { m_limit = limit; }
    size_t Limit() const { return m_limit; }
    static size_t CompressedLimit(size_t limit) { return limit + limit / 128 + 1024; }

    // Takes one input (eBlockGatherResult). Inputs that arrive outside a block, and bytes
    // beyond the block's end, are ignored.
    int Add(const uint8_t* data, size_t length);
    bool Gathering() const { return m_gathering; }
    // The header and the compressed bytes of the gathered block (valid after READY).
    uint32_t CompressedSize() const { return m_csize; }
    uint32_t DecompressedSize() const { return m_dsize; }
    const uint8_t* CompressedData() const { return m_block.data() + kHeaderBytes; }
    // Forgets the block; the gathering memory is kept for the next one.
    void Discard();

    // Bytes of the inputs that went into blocks.
    uint64_t BytesIn() const { return m_bytesIn; }

private:
    char m_magic[2];
    const char* m_stageName;
    size_t m_limit;
    std::vector<uint8_t> m_block;
    bool m_gathering = false;
    size_t m_expected = 0;
    uint32_t m_csize = 0;
    uint32_t m_dsize = 0;
    uint64_t m_bytesIn = 0;
};
