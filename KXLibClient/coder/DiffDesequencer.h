// The run decoder of "DRD": reads run headers and pixels from the stream and writes the
// frame being built, copying from itself or from the stored previous frames.
//
// Every position, length and source range the stream names is checked against the frame
// before a byte moves; a run that does not fit ends the packet as an error. The decoder
// consumes only whole headers and whole pixels, so the bytes it leaves unread at the end
// of a packet are what the caller carries over to the next one.
//
// Engine thread (the stage's thread); not locked.
#pragma once

#include "coder/DiffRLEparameters.h"
#include "osa/ByteReader.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

enum eDiffDesequenceResult : int {
    KX_DESEQ_MORE_DATA = 0, // the data are used up and the frame is not full yet
    KX_DESEQ_COMPLETE = 1,  // the data are used up and so are the frame's pixels
    KX_DESEQ_ERROR = 2,
};

// The frame being built and the references a run may copy from. Every frame holds
// `pixels` pixels of the decoder's frame pixel size.
struct tDiffFrame {
    uint8_t* base = nullptr;
    uint8_t* const* previous = nullptr; // most recent first: reference k is previous[k - 1]
    int previousCount = 0;
    size_t pixels = 0;
};

class CDiffDesequencer {
public:
    explicit CDiffDesequencer(CDiffRLEparameters& params) : m_params(params) {}
    virtual ~CDiffDesequencer() = default;
    CDiffDesequencer(const CDiffDesequencer&) = delete;
    CDiffDesequencer& operator=(const CDiffDesequencer&) = delete;

    // The decoder for a stream of pixel format 1, 2, 4 or 5; null for any other.
    static std::unique_ptr<CDiffDesequencer> Create(CDiffRLEparameters& params, int format);

    // Decodes runs until runData is used up (eDiffDesequenceResult). writePixel is the
    // write position, at most frame.pixels, and advances with the runs.
    virtual int Desequence(ByteReader& runData, const tDiffFrame& frame, size_t& writePixel) = 0;
    // The per-entry run counts, as the stage's statistics show them.
    virtual void GetStatistics(std::vector<std::string>& lines) const;
    // Reads one header into the current run: 1 read (and consumed), 0 more bytes needed
    // (nothing consumed), 2 error.
    virtual int ReadRunHeader(ByteReader& runData);

    // A new frame starts: a literal run left unfinished by the last one is dropped.
    void ForgetRun() { m_runLeft = 0; }
    virtual size_t RunPixelBytes() const = 0;
    virtual size_t FramePixelBytes() const = 0;

    // The longest header: a motion list with all nine vectors.
    static constexpr size_t kMaxHeaderBytes = 1 + 2 * KX_DIFF_MAX_MOTION_VECTORS;

protected:
    enum eRunType : int { RUN_LITERAL = 0, RUN_COPY = 1, RUN_MOTION_LIST = 2, RUN_SET_POSITION = 3 };

    // Runs the copy the last header read, or moves the write position; false on a range
    // outside its frame.
    bool Copy(const tDiffFrame& frame, size_t& writePixel, size_t pixelBytes);
    bool SetPosition(const tDiffFrame& frame, size_t& writePixel);

    CDiffRLEparameters& m_params;
    int m_runType = RUN_LITERAL;
    size_t m_runLeft = 0; // literal pixels still to come, or the length of the copy just read
    int m_entry = 0;
    int m_reference = 0;
    int64_t m_offset = 0;
    uint32_t m_position = 0;
};

// How the stream's pixels and the frame's pixels are laid out.
struct CAccessorRGB {
    static constexpr size_t kBytes = 3;
};
struct CAccessorXRGB {
    static constexpr size_t kBytes = 4;
};
struct CAccessorWord {
    static constexpr size_t kBytes = 2;
};

// Literal pixels from the stream into the frame.
struct CConvertRGBtoXRGB {
    static void Literal(uint8_t* out, const uint8_t* in, size_t pixels);
};
struct CConvertNullULong {
    static void Literal(uint8_t* out, const uint8_t* in, size_t pixels);
};
struct CConvertNullUShort {
    static void Literal(uint8_t* out, const uint8_t* in, size_t pixels);
};

template <typename TRun, typename TFrame, typename TConvert>
class CDiffDesequencerFixed final : public CDiffDesequencer {
public:
    using CDiffDesequencer::CDiffDesequencer;

    int Desequence(ByteReader& runData, const tDiffFrame& frame, size_t& writePixel) override;
    size_t RunPixelBytes() const override { return TRun::kBytes; }
    size_t FramePixelBytes() const override { return TFrame::kBytes; }
};

extern template class CDiffDesequencerFixed<CAccessorRGB, CAccessorXRGB, CConvertRGBtoXRGB>;
extern template class CDiffDesequencerFixed<CAccessorRGB, CAccessorRGB, CConvertNullULong>;
extern template class CDiffDesequencerFixed<CAccessorWord, CAccessorWord, CConvertNullUShort>;
