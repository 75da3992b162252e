/*
 * Collects a compressed block over several calls and unpacks it once its last bytes are in. The
 * gatherer holds the partial block between calls, so Code can flush each input at once and return
 * STAGE_MORE_DATA until the block is whole. The derived class's Decompress then writes to the
 * output, which is passed on only if its length matches the header. SetInputFormat replaces the
 * gatherer's initial limit with one derived from the input format.
 */
#include "coder/CoderStageDecBlock.h"

#include "coder/BufferInfoText.h"
#include "coder/DecodeLimit.h"
#include "log/KXLog.h"
#include "osa/OSAString.h"

CCoderStageDecBlock::CCoderStageDecBlock(eCoderClasses kind, char magic0, char magic1, const char* statisticsName)
    : CCoderStage(kind), m_statisticsName(statisticsName),
      m_gatherer(magic0, magic1, statisticsName, KX_AUDIO_DECODE_LIMIT)
{
}

bool CCoderStageDecBlock::ParseParameters(const char* parameters)
{
    const int64_t dataFormat = ReadFormatNumber(parameters ? parameters : "");
    if (dataFormat < 1 || dataFormat > 6)
        return false;
    m_dataFormat = static_cast<int>(dataFormat);
    return true;
}

bool CCoderStageDecBlock::SetInputFormat(int count, const CDataBufferInfo* const* formats)
{
    if (count != 1 || !CCoderStage::SetInputFormat(count, formats))
        return false;
    SetDataFormat(*m_outputFormats[0], m_dataFormat);
    m_gatherer.SetLimit(KXDecodedSizeLimit(m_inputFormats[0].get()));
    return true;
}

int CCoderStageDecBlock::Code(int, int, eCodeFlags, CDataBuffer** inputs, CDataBuffer** outputs)
{
    // Input and output must be different buffers, because the input is flushed before the output
    // is written.
    if (!inputs || !inputs[0] || !outputs || !outputs[0] || outputs[0] == inputs[0])
        return STAGE_ERROR;
    CDataBuffer* in = inputs[0];
    CDataBuffer* out = outputs[0];
    const int gathered = m_gatherer.Add(in->GetData(), in->GetLength());
    in->Flush();
    if (gathered == KX_BLOCK_CORRUPT)
        return STAGE_CORRUPT;
    if (gathered == KX_BLOCK_NO_MEMORY)
        return STAGE_ERROR;
    if (gathered == KX_BLOCK_MORE_DATA)
        return STAGE_MORE_DATA;

    const uint32_t dsize = m_gatherer.DecompressedSize();
    if (!out->CheckAlloc(dsize)) {
        KXLogLine(LOG_LEVEL_ERROR, "   %s: no memory for a block of %u bytes", m_statisticsName, dsize);
        m_gatherer.Discard();
        return STAGE_ERROR;
    }
    const int64_t produced =
        Decompress(m_gatherer.CompressedData(), m_gatherer.CompressedSize(), out->GetData(), out->GetCapacity());
    // Dropped before the result is checked, so that a failed block is not carried into the next
    // input. dsize is a copy taken earlier and stays usable.
    m_gatherer.Discard();
    // Catches a library error (-1) as well as a wrong length: 4000 bytes where the header said
    // 4096 is corrupt, and the output length is then left unset.
    if (produced != static_cast<int64_t>(dsize)) {
        KXLogLine(LOG_LEVEL_WARNING, "   %s: a block gave %lld bytes where its header said %u", m_statisticsName,
                  static_cast<long long>(produced), dsize);
        return STAGE_CORRUPT;
    }
    out->SetLength(dsize);
    m_bytesOut += dsize;
    return STAGE_PASS_ON | STAGE_READY;
}

bool CCoderStageDecBlock::GetStageStatistics(std::vector<std::string>& lines) const
{
    const uint64_t in = m_gatherer.BytesIn();
    const double ratio = m_bytesOut ? static_cast<double>(in) * 100.0 / static_cast<double>(m_bytesOut) : 0.0;
    lines.push_back(stringFormat("   %s: bytes in %lu, bytes out %lu, ratio %3.2f %%", m_statisticsName,
                                 static_cast<unsigned long>(in), static_cast<unsigned long>(m_bytesOut), ratio));
    lines.emplace_back("");
    return true;
}
