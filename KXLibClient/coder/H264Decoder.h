// libavcodec's H.264 decoder behind the H.264 stage: one coded frame, or a piece of one,
// in; the newest decoded picture out, with everything that says it is damaged.
//
// One owner, one thread at a time (the engine thread in the client). Decoding runs on
// the calling thread only (no decoder threads), so the log hook's corrupt mark belongs
// to the decode that raised it.
#pragma once

#include <cstddef>
#include <cstdint>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

// What one Decode call produced.
struct tH264DecodeResult {
    // libavcodec's error when sending or receiving failed (negative), else 0.
    int error = 0;
    // A picture came out; Frame() holds the newest one.
    bool picture = false;
    // A picture came out with decode error flags set.
    bool decodeErrorFlags = false;
    // A picture came out marked corrupt (decoded without a valid reference).
    bool frameCorrupt = false;
    // libavcodec logged a warning or worse during the decode.
    bool loggedCorrupt = false;
};

class CH264Decoder {
public:
    CH264Decoder() = default;
    ~CH264Decoder();
    CH264Decoder(const CH264Decoder&) = delete;
    CH264Decoder& operator=(const CH264Decoder&) = delete;

    // Finds and opens the H.264 decoder (installing the log hook first); false, with a
    // log line, when libavcodec cannot. Opening again starts a fresh decoder.
    bool Open();
    bool IsOpen() const { return m_context != nullptr; }
    // Whether the decoder accepts a frame whose last packets are missing.
    bool SupportsTruncatedFrames() const { return m_acceptsTruncated; }

    // Decodes `length` bytes. When the caller promises `padded`, the bytes are followed by
    // at least AV_INPUT_BUFFER_PADDING_SIZE zero bytes; libavcodec copies the packet either
    // way, so the input buffer may be reused as soon as this returns. `frameNumber` comes
    // back as the picture's number (FrameNumber()) once the picture made from these bytes
    // appears, which with decoder delay is a later call.
    tH264DecodeResult Decode(const uint8_t* data, size_t length, int64_t frameNumber);
    // The newest picture of the last Decode; null when that call produced none.
    const AVFrame* Frame() const;
    // The frame number passed with the bytes the newest picture was made from.
    int64_t FrameNumber() const;

private:
    void Close();
    // Moves every picture the decoder has ready into m_frame; false on a decoder error.
    bool ReceiveAll(tH264DecodeResult& result);

    AVCodecContext* m_context = nullptr;
    AVPacket* m_packet = nullptr;
    AVFrame* m_frame = nullptr;   // the newest picture
    AVFrame* m_scratch = nullptr; // receives, so a failed receive never clears m_frame
    bool m_havePicture = false;
    bool m_acceptsTruncated = false;
};
