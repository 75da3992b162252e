#include "coder/H264Decoder.h"

#include "coder/H264LogHook.h"
#include "log/KXLog.h"

#include <climits>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
}

namespace {

const char* ErrorText(int error, char (&text)[AV_ERROR_MAX_STRING_SIZE])
{
    av_strerror(error, text, sizeof text);
    return text;
}

} // namespace

CH264Decoder::~CH264Decoder()
{
    Close();
}

void CH264Decoder::Close()
{
    avcodec_free_context(&m_context);
    av_packet_free(&m_packet);
    av_frame_free(&m_frame);
    av_frame_free(&m_scratch);
    m_havePicture = false;
    m_acceptsTruncated = false;
}

bool CH264Decoder::Open()
{
    Close();
    KXInstallAvLogHook();

    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    if (!codec) {
        KXLogLine(LOG_LEVEL_ERROR, "H264 decoder: libavcodec has no H.264 decoder");
        return false;
    }
    m_context = avcodec_alloc_context3(codec);
    m_packet = av_packet_alloc();
    m_frame = av_frame_alloc();
    m_scratch = av_frame_alloc();
    if (!m_context || !m_packet || !m_frame || !m_scratch) {
        KXLogLine(LOG_LEVEL_ERROR, "H264 decoder: out of memory");
        Close();
        return false;
    }
#if defined(AV_CODEC_CAP_TRUNCATED) && defined(AV_CODEC_FLAG_TRUNCATED)
    if (codec->capabilities & AV_CODEC_CAP_TRUNCATED) {
        m_acceptsTruncated = true;
        m_context->flags |= AV_CODEC_FLAG_TRUNCATED;
    }
#endif
    // A frame may arrive in pieces; the decoder finishes a picture once its last
    // macroblock row is in, instead of treating every input as a whole frame.
    m_context->flags2 |= AV_CODEC_FLAG2_CHUNKS;
    // Decoding stays on the calling thread: no frame delay from threading, and the log
    // hook's mark belongs to the decode that raised it.
    m_context->thread_count = 1;

    const int opened = avcodec_open2(m_context, codec, nullptr);
    if (opened < 0) {
        char text[AV_ERROR_MAX_STRING_SIZE];
        KXLogLine(LOG_LEVEL_ERROR, "H264 decoder: avcodec_open2 failed: %s", ErrorText(opened, text));
        Close();
        return false;
    }
    return true;
}

const AVFrame* CH264Decoder::Frame() const
{
    return m_havePicture ? m_frame : nullptr;
}

int64_t CH264Decoder::FrameNumber() const
{
    return m_havePicture ? m_frame->pts : 0;
}

bool CH264Decoder::ReceiveAll(tH264DecodeResult& result)
{
    for (;;) {
        const int received = avcodec_receive_frame(m_context, m_scratch);
        if (received == AVERROR(EAGAIN) || received == AVERROR_EOF)
            return true;
        if (received < 0) {
            result.error = received;
            return false;
        }
        // Several pictures from one input keep only the newest: the screen shows the
        // latest, and each picture's own damage counts.
        result.picture = true;
        result.decodeErrorFlags |= m_scratch->decode_error_flags != 0;
        result.frameCorrupt |= (m_scratch->flags & AV_FRAME_FLAG_CORRUPT) != 0;
        av_frame_unref(m_frame);
        av_frame_move_ref(m_frame, m_scratch);
        m_havePicture = true;
    }
}

tH264DecodeResult CH264Decoder::Decode(const uint8_t* data, size_t length, int64_t frameNumber)
{
    tH264DecodeResult result;
    m_havePicture = false;
    av_frame_unref(m_frame);
    if (!m_context) {
        result.error = AVERROR(EINVAL);
        return result;
    }
    // An empty input would tell libavcodec the stream has ended.
    if (!data || length == 0)
        return result;
    if (length > static_cast<size_t>(INT_MAX - AV_INPUT_BUFFER_PADDING_SIZE)) {
        result.error = AVERROR(EINVAL);
        return result;
    }

    // No buffer reference: libavcodec takes its own padded copy, so it never holds a
    // pointer into the caller's buffer after this call.
    av_packet_unref(m_packet);
    m_packet->data = const_cast<uint8_t*>(data);
    m_packet->size = static_cast<int>(length);
    m_packet->pts = frameNumber;

    CH264CorruptionWatch watch(result.loggedCorrupt);
    int sent = avcodec_send_packet(m_context, m_packet);
    if (sent == AVERROR(EAGAIN)) {
        // Pictures are collected after every input, so this only follows a failed
        // receive; collect what is there and offer the input once more.
        if (!ReceiveAll(result))
            sent = result.error;
        else
            sent = avcodec_send_packet(m_context, m_packet);
    }
    m_packet->data = nullptr;
    m_packet->size = 0;
    if (sent < 0) {
        result.error = sent;
        // A picture finished before the damaged part is still good to collect, and
        // leaves the decoder ready for the next input.
        tH264DecodeResult ignored;
        ReceiveAll(ignored);
        m_havePicture = false;
        result.picture = false;
        avcodec_flush_buffers(m_context);
        return result;
    }
    ReceiveAll(result);
    if (!result.picture && (result.loggedCorrupt || result.error < 0)) {
        // A damaged slice can leave a picture unfinished, and while one is unfinished
        // libavcodec refuses every slice of any later picture, key frames included. Drop it
        // and the references with it: the pictures up to the next key frame are corrupt
        // either way.
        avcodec_flush_buffers(m_context);
    }
    return result;
}
