/*
 * Builds a chain of encoders from a decoder's method string and runs frames through it. Setup
 * reads the input stage for size and format, then stores one step for each later stage in the
 * decoder's order; Encode walks them backwards, feeding each step's output to the next. The run
 * and deflate encoders live inside their steps, so they last from frame to frame until Setup is
 * called again.
 */
#include "encoders/LosslessFrameEncoder.h"

#include "coder/BufferInfoText.h"
#include "coder/MethodString.h"
#include "coder/VideoBuffer.h"
#include "encoders/BlockContainerEncoder.h"
#include "encoders/TestPictures.h"

// Steps are stored as they are read, so a refused string can leave a partial chain behind; Encode
// is meant only for use after true.
bool CLosslessFrameEncoder::Setup(const std::string& methodString)
{
    m_steps.clear();
    CMethodStringReader reader(methodString);
    tMethodGroup group;
    // The size test comes before front and back, which need a non-empty string. Cutting off the
    // outer brackets turns "[320,240,1,3]" into "320,240,1,3".
    if (reader.Next(group) != METHOD_GROUP || group.name != "I" || group.parameters.size() < 2 ||
        group.parameters.front() != '[' || group.parameters.back() != ']')
        return false;
    CVideoBufferInfo input;
    if (!input.ConvertFromString(group.parameters.substr(1, group.parameters.size() - 2)) ||
        input.dataFormat != KX_FORMAT_DATA)
        return false;
    m_width = input.fullWidth;
    m_height = input.fullHeight;
    m_format = input.format;
    if (KXTestPixelBytes(m_format) == 0)
        return false;

    eMethodStringStatus status;
    while ((status = reader.Next(group)) == METHOD_GROUP) {
        tStep step;
        if (group.name == "DRD") {
            step.kind = eStep::Runs;
            step.runs = std::make_unique<CDiffFrameEncoder>();
            if (!step.runs->Setup(group.parameters, m_format, m_width, m_height))
                return false;
        } else if (group.name == "LZD" || group.name == "ZSD" || group.name == "ZD") {
            const int64_t dataFormat = ReadFormatNumber(group.parameters);
            // The number is only checked, not kept, since the container and deflate encoders are
            // given nothing but bytes.
            if (dataFormat < 1 || dataFormat > 6)
                return false;
            step.kind = group.name == "LZD" ? eStep::LZ4 : group.name == "ZSD" ? eStep::Zstandard : eStep::Deflate;
            if (step.kind == eStep::Deflate)
                step.deflate = std::make_unique<CDeflateStreamEncoder>();
        } else {
            return false;
        }
        m_steps.push_back(std::move(step));
    }
    // The loop stops at any status other than a group, so a malformed tail is told apart from a
    // proper end here.
    return status == METHOD_END;
}

size_t CLosslessFrameEncoder::FrameBytes() const
{
    return static_cast<size_t>(m_width) * static_cast<size_t>(m_height) * KXTestPixelBytes(m_format);
}

std::vector<uint8_t> CLosslessFrameEncoder::Encode(const uint8_t* frame, bool key)
{
    std::vector<uint8_t> data(frame, frame + FrameBytes());
    // For "[LZD:3][DRD:...]" the decoder unpacks LZ4 and then expands runs, so here the runs are
    // made first and LZ4 wraps them. The key flag reaches only the run step.
    for (auto step = m_steps.rbegin(); step != m_steps.rend(); ++step) {
        switch (step->kind) {
        case eStep::Runs:
            data = step->runs->Encode(data.data(), key);
            break;
        case eStep::LZ4:
            data = CBlockContainerEncoder::LZ4(data);
            break;
        case eStep::Zstandard:
            data = CBlockContainerEncoder::Zstandard(data);
            break;
        case eStep::Deflate:
            data = step->deflate->Encode(data);
            break;
        }
    }
    return data;
}
