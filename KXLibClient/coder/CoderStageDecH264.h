// "HD": decodes an H.264 stream with libavcodec and hands each picture on as 4-byte
// pixels R, G, B, 255 (KX_FORMAT_JSXRGB). It follows an input stage that declares the
// stream as format 1 carried as data format 3, as in [I:[1280,720,1,3]][HD].
//
// Runs on the engine thread, called by its coder. All its state is its own, so any
// number of H.264 streams may decode side by side.
#pragma once

#include "coder/CoderStage.h"
#include "coder/H264Decoder.h"
#include "coder/H264PictureConverter.h"

class CVideoBuffer;

class CCoderStageDecH264 : public CCoderStage {
public:
    // Video only; any parameter text is accepted.
    static CCoderStage* Create(eCoderClasses kind, const char* parameters);

    explicit CCoderStageDecH264(eCoderClasses kind) : CCoderStage(kind) {}

    // Exactly one input, of format 1 carried as data format 3; opens the decoder. The one
    // output is the input's format carried as data format 6.
    bool SetInputFormat(int count, const CDataBufferInfo* const* formats) override;
    // One coded frame or piece of one: 0x82 with a new picture in the output, 0x08 while
    // the decoder holds the picture back, 0x20 for damaged data, 0 for a wrong call.
    // engine thread
    int Code(int input, int count, eCodeFlags flags, CDataBuffer** inputs, CDataBuffer** outputs) override;
    // 0x02 when a picture came out since the last end of frame, else 0x08.
    // engine thread
    int OnEndFrame(int input, int count, eCodeFlags flags, CDataBuffer** inputs, CDataBuffer** outputs) override;
    bool SupportsTruncatedFrames() const override { return m_decoder.SupportsTruncatedFrames(); }

private:
    int Decode(CVideoBuffer& source, CVideoBuffer& output);

    CH264Decoder m_decoder;
    CH264PictureConverter m_converter;
    int m_width = 0; // the declared picture size, which the output is sized to
    int m_height = 0;
    // Set while Code runs, so a call that re-enters it decodes nothing.
    bool m_busy = false;
    // A picture came out since the last end of frame.
    bool m_frameReady = false;
};
