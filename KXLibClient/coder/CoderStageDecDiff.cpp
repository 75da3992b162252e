/*
 * Rebuilds video frames from difference packets that can refer to earlier frames. SetInputFormat
 * prepares the reference store, the offsets and the packet decoder; Code opens a frame on its
 * first packet and feeds every packet to that decoder; OnEndFrame stores the output as a reference
 * and closes the frame.
 */
#include "coder/CoderStageDecDiff.h"

#include "coder/VideoBuffer.h"
#include "log/KXLog.h"

CCoderStage* CCoderStageDecDiff::Create(eCoderClasses kind, const char* parameters)
{
    if (kind != CODER_CLASS_VIDEO)
        return nullptr;
    auto stage = std::make_unique<CCoderStageDecDiff>(kind);
    if (!stage->ParseParameters(parameters))
        return nullptr;
    return stage.release();
}

bool CCoderStageDecDiff::ParseParameters(const char* parameters)
{
    return m_params.ReadParameters(parameters ? parameters : "");
}

bool CCoderStageDecDiff::SetInputFormat(int count, const CDataBufferInfo* const* formats)
{
    if (count != 1 || !formats || !formats[0])
        return false;
    const auto* input = dynamic_cast<const CVideoBufferInfo*>(formats[0]);
    if (!input || input->dataFormat != KX_FORMAT_DATA ||
        (input->format != KX_FORMAT_XRGB && input->format != KX_FORMAT_RGB && input->format != KX_FORMAT_RGB565 &&
         input->format != KX_FORMAT_RGB555)) {
        KXLogLine(LOG_LEVEL_ERROR, "CCoderStageDecDiff : input format '%s' is not coded pixels of format 1, 2, 4 or 5",
                  formats[0]->ConvertToString().c_str());
        return false;
    }
    if (!CCoderStage::SetInputFormat(count, formats))
        return false;
    auto& output = static_cast<CVideoBufferInfo&>(*m_outputFormats[0]);
    // Decoding turns coded data into plain pixels, so the data format becomes the pixel format.
    // This precedes the store's setup because the stored frames are made from this record.
    output.dataFormat = output.format;
    if (!m_store.Setup(m_params.highestReference, output))
        return false;
    // The offsets depend on the row width, which is known only now, and are computed before the
    // parameters go to Create.
    m_params.ComputeLinearOffsets(output.fullWidth);
    m_desequencer = CDiffDesequencer::Create(m_params, output.format);
    // Null until a first setup gets this far, which is why Code and OnEndFrame test it.
    m_packets = std::make_unique<CDiffPacketDecoder>(*m_desequencer);
    m_keyFrameSeen = false;
    return true;
}

int CCoderStageDecDiff::Code(int, int count, eCodeFlags flags, CDataBuffer** inputs, CDataBuffer** outputs)
{
    if (count < 1 || !inputs || !inputs[0] || !outputs || !outputs[0] || !m_packets)
        return STAGE_ERROR;
    CDataBuffer* in = inputs[0];
    CDataBuffer* out = outputs[0];
    if ((flags & CODE_FLAG_KEY_FRAME) && !m_keyFrameSeen) {
        m_store.Clear();
        m_keyFrameSeen = true;
    }
    // Runs once a frame: later packets go on with the output and reference pointers handed over
    // here, so the store must not change until the frame ends.
    if (!m_packets->InFrame()) {
        const size_t pixelBytes = m_desequencer->FramePixelBytes();
        const size_t length = out->GetLength();
        for (int i = 0; i < m_store.GetCount(); ++i) {
            // The store and the output are made from one format; a run reads as many
            // bytes from a stored frame as the output holds.
            if (m_store.GetFrame(i)->GetLength() < length) {
                KXLogLine(LOG_LEVEL_ERROR, "CCoderStageDecDiff : stored frame %d is shorter than the output", i);
                in->Flush();
                return STAGE_ERROR;
            }
        }
        // The size is passed in pixels: 8294400 output bytes at 4 bytes a pixel make 2073600.
        m_packets->StartFrame({out->GetData(), m_store.GetDataPointers(), m_store.GetCount(), length / pixelBytes});
    }
    const int result = m_packets->Decode(in->GetData(), in->GetLength());
    in->Flush();
    if (result == KX_DESEQ_COMPLETE)
        return STAGE_PASS_ON | STAGE_READY;
    if (result == KX_DESEQ_MORE_DATA)
        return STAGE_MORE_DATA;
    return STAGE_ERROR;
}

int CCoderStageDecDiff::OnEndFrame(int, int, eCodeFlags, CDataBuffer**, CDataBuffer** outputs)
{
    // Every frame, whole or not, becomes the newest reference.
    if (outputs && outputs[0]) {
        if (const auto* frame = dynamic_cast<const CVideoBuffer*>(outputs[0]))
            m_store.StoreLastData(*frame);
    }
    // Closes the frame even if packets were missing, so that the next Code call starts a new one
    // with the updated references instead of continuing this one.
    if (m_packets)
        m_packets->EndFrame();
    m_keyFrameSeen = false;
    return STAGE_READY;
}

bool CCoderStageDecDiff::GetStageStatistics(std::vector<std::string>& lines) const
{
    if (!m_desequencer)
        return false;
    m_desequencer->GetStatistics(lines);
    return true;
}
