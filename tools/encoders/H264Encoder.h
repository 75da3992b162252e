// The encoding side of the H.264 stage: libavcodec's libx264 encoder turning pictures
// into the Annex B access units a game server sends, one packet a picture. Low-latency
// by default (no B-frames, no look-ahead, every picture out at once), with a key frame
// (an IDR with its parameter sets) on request.
//
// Test and server side only; the client never links it. One owner, one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

// How the stream samples its colours, and so which pixel layout the decoder gives back.
enum class eH264Chroma {
    YUV420, // 4:2:0, what game servers send
    YUV422,
    YUV444,
    RGB, // libx264rgb: GBR planes, no colour matrix
};

// The byte order of the pictures handed to Encode.
enum class eH264SourceLayout {
    RGBA, // R, G, B, A (the client's KX_FORMAT_JSXRGB)
    BGRX, // B, G, R, ignored (the client's KX_FORMAT_XRGB)
};

struct tH264EncoderSettings {
    int width = 0;
    int height = 0;
    int frameRate = 60;
    eH264Chroma chroma = eH264Chroma::YUV420;
    int bitDepth = 8; // 8 or 10
    // Full-range samples (0..255) signalled in the stream; limited range (16..235) otherwise.
    bool fullRange = false;
    // A constant quantiser, 0 for lossless; -1 codes to bitRate instead.
    int qp = -1;
    int bitRate = 4'000'000;
    // Pictures between automatic key frames; 0 for none but the first and those requested.
    int keyInterval = 0;
    // false allows B-frames and look-ahead, so pictures come out later than they go in.
    bool lowLatency = true;
    std::string preset = "ultrafast";
    // Encoder threads; 0 lets libx264 choose.
    int threads = 0;
};

// One coded picture: a whole access unit with start codes.
struct tH264Packet {
    std::vector<uint8_t> data;
    bool keyFrame = false;
    int64_t index = 0; // which Encode call's picture this is, counting from 0
};

class CH264Encoder {
public:
    CH264Encoder() = default;
    ~CH264Encoder();
    CH264Encoder(const CH264Encoder&) = delete;
    CH264Encoder& operator=(const CH264Encoder&) = delete;

    // Opens the encoder; false, with the reason in LastError(), when libx264 refuses the
    // settings (a bit depth or chroma layout this build lacks, say).
    bool Open(const tH264EncoderSettings& settings);
    bool IsOpen() const { return m_context != nullptr; }
    const tH264EncoderSettings& Settings() const { return m_settings; }
    const std::string& LastError() const { return m_error; }

    // Encodes one width x height picture (`stride` bytes between rows) and appends every
    // packet that came out, which in low-latency mode is this picture's own. keyFrame
    // makes this picture an IDR.
    bool Encode(const uint8_t* pixels, size_t stride, eH264SourceLayout layout, bool keyFrame,
                std::vector<tH264Packet>& packets);
    // Ends the stream: appends the packets still held back. The encoder is spent after it.
    bool Flush(std::vector<tH264Packet>& packets);

private:
    void Close();
    bool Fail(const char* what, int error);
    bool Collect(std::vector<tH264Packet>& packets);

    tH264EncoderSettings m_settings;
    AVCodecContext* m_context = nullptr;
    AVFrame* m_frame = nullptr;
    AVPacket* m_packet = nullptr;
    SwsContext* m_sws = nullptr;
    int m_swsLayout = -1;
    int64_t m_next = 0;
    std::string m_error;
};
