/*
 * Collects one block at a time from successive inputs: an input starting with the magic opens a
 * block, and later inputs are appended until header and compressed data are complete. The caller
 * must Discard a READY block before the next one starts, since a magic seen while still gathering
 * counts as corruption.
 */
#include "coder/BlockGatherer.h"

#include "log/KXLog.h"
#include "osa/ByteReader.h"

#include <algorithm>
#include <new>

CBlockGatherer::CBlockGatherer(char magic0, char magic1, const char* stageName, size_t limit)
    : m_magic{magic0, magic1}, m_stageName(stageName), m_limit(limit)
{
}

void CBlockGatherer::Discard()
{
    m_gathering = false;
    m_block.clear();
    m_expected = 0;
    m_csize = 0;
    m_dsize = 0;
}

int CBlockGatherer::Add(const uint8_t* data, size_t length)
{
    // A null input counts as empty, so neither the header test nor the insert reads it.
    if (!data)
        length = 0;
    if (length > 1 && data[0] == static_cast<uint8_t>(m_magic[0]) && data[1] == static_cast<uint8_t>(m_magic[1])) {
        if (m_gathering) {
            KXLogLine(LOG_LEVEL_WARNING, "   %s: a block started before the last one was whole; both are dropped",
                      m_stageName);
            Discard();
            return KX_BLOCK_CORRUPT;
        }
        ByteReader header(data, length);
        uint32_t csize = 0;
        uint32_t dsize = 0;
        if (!header.skip(2) || !header.u32(csize) || !header.u32(dsize)) {
            KXLogLine(LOG_LEVEL_WARNING, "   %s: a block header of %zu bytes is shorter than %zu", m_stageName, length,
                      kHeaderBytes);
            return KX_BLOCK_CORRUPT;
        }
        // For a limit of 12800 the compressed size may reach 12800 + 100 + 1024 = 13924. Checking
        // here bounds the memory gathered below.
        if (dsize > m_limit || csize > CompressedLimit(m_limit)) {
            KXLogLine(LOG_LEVEL_WARNING, "   %s: a block of %u bytes (%u compressed) exceeds the limit of %zu",
                      m_stageName, dsize, csize, m_limit);
            return KX_BLOCK_CORRUPT;
        }
        m_gathering = true;
        m_csize = csize;
        m_dsize = dsize;
        m_expected = kHeaderBytes + size_t{csize};
        m_block.clear();
    }
    if (!m_gathering)
        return KX_BLOCK_MORE_DATA;
    // The header is stored too: csize 100 means 110 bytes expected, so after a first input of 60
    // bytes a second of 80 adds just 50.
    const size_t wanted = std::min(length, m_expected - m_block.size());
    try {
        m_block.insert(m_block.end(), data, data + wanted);
    } catch (const std::bad_alloc&) {
        KXLogLine(LOG_LEVEL_ERROR, "   %s: no memory to gather a block of %zu bytes", m_stageName, m_expected);
        Discard();
        return KX_BLOCK_NO_MEMORY;
    }
    // Counts the whole input, including bytes past the block's end that were not stored.
    m_bytesIn += length;
    return m_block.size() < m_expected ? KX_BLOCK_MORE_DATA : KX_BLOCK_READY;
}
