// The coders of the loopback game server: for a decoder method string the client is told
// to run, an encoder that turns each source frame into the bytes the server sends for it.
//
// Adding a coder is one entry in the table of LoopbackFrameEncoder.cpp: a function that
// recognises the decoder method strings it can code for and makes its encoder (in a file
// of its own when it is more than a few lines). It may amend the source format to what it
// codes from: the H.264 coder takes its pictures as the client's decoder gives them back,
// and the CELT coder its blocks in the frame size its method string names.
//
// Engine thread: an encoder belongs to the stage that drives it.
#pragma once

#include "coder/CoderTypes.h"
#include "coder/MethodString.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

// The source frames a stream's encoder is fed, as the decoder method string's input
// stage declares them.
struct tLoopbackSourceFormat {
    eCoderClasses kind = CODER_CLASS_VIDEO;
    // Video: a whole picture in this pixel format (tKXvideoFormats), in the decoder's
    // output layout.
    int width = 0;
    int height = 0;
    int format = 0;
    // Audio: interleaved 16-bit samples, blockSamples sample frames a frame.
    int channels = 0;
    int bitsPerSample = 0;
    int sampleRate = 0;
    int blockSamples = 0;
    // The input stage declares coded bytes (data format 3), which later steps decode.
    bool coded = false;

    // Bytes of one source frame.
    size_t FrameBytes() const;
};

// What the server's options say about coding, beyond the method string.
struct tLoopbackCodingSettings {
    // Sample frames an audio block holds, where the method string does not say.
    int audioBlockSamples = 256;
    // Video frames a second.
    int frameRate = 60;
    // The lossy video coder's target, bits a second.
    int videoBitRate = 8'000'000;
};

class CLoopbackFrameEncoder {
public:
    virtual ~CLoopbackFrameEncoder() = default;
    // One frame's coded bytes; false (logged) when it cannot be coded. A key frame starts
    // afresh, so that a client that joins on it can decode from there.
    virtual bool Encode(const uint8_t* frame, size_t length, bool key, std::vector<uint8_t>& coded) = 0;
};

// Reads the source format from the method string's first step, the input stage "I";
// false for a string that does not start with one.
bool KXLoopbackSourceFormat(std::string_view decoderMethod, eCoderClasses kind, int audioBlockSamples,
                            tLoopbackSourceFormat& format);

// The steps of the method string after its input stage; false for a string that does not
// read whole. The groups point into decoderMethod.
bool KXLoopbackStepsAfterInput(std::string_view decoderMethod, std::vector<tMethodGroup>& steps);

// The first coder of the table that codes for the method string, or null (logged). The
// coder may amend format (see above).
std::unique_ptr<CLoopbackFrameEncoder> KXMakeLoopbackFrameEncoder(std::string_view decoderMethod,
                                                                  const tLoopbackCodingSettings& settings,
                                                                  tLoopbackSourceFormat& format);
