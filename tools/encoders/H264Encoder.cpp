/*
 * Turns raw 32-bit pictures into H.264 packets through libavcodec's x264 wrappers. Open builds the
 * codec context, one reusable frame and one reusable packet; Encode converts a picture into that
 * frame with libswscale and sends it, and Collect drains whatever the codec has ready. Flush sends
 * the end-of-stream mark and drains the rest, after which another Open is needed before more
 * pictures. The running picture number travels as the frame's pts and comes back as the packet's
 * index. Errors pass through Fail, which keeps the text for LastError.
 */
#include "encoders/H264Encoder.h"

#include <climits>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace {

// 10-bit RGB has no coded format here and yields AV_PIX_FMT_NONE, which Open turns into an error
// before it allocates anything.
AVPixelFormat CodedFormat(eH264Chroma chroma, int bitDepth)
{
    const bool deep = bitDepth == 10;
    switch (chroma) {
    case eH264Chroma::YUV420:
        return deep ? AV_PIX_FMT_YUV420P10LE : AV_PIX_FMT_YUV420P;
    case eH264Chroma::YUV422:
        return deep ? AV_PIX_FMT_YUV422P10LE : AV_PIX_FMT_YUV422P;
    case eH264Chroma::YUV444:
        return deep ? AV_PIX_FMT_YUV444P10LE : AV_PIX_FMT_YUV444P;
    case eH264Chroma::RGB:
        return deep ? AV_PIX_FMT_NONE : AV_PIX_FMT_BGR0;
    }
    return AV_PIX_FMT_NONE;
}

std::string ErrorText(int error)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(error, text, sizeof text);
    return text;
}

} // namespace

CH264Encoder::~CH264Encoder()
{
    Close();
}

// Brings the object back to its unopened state, also from a half-finished Open, since the free
// functions accept null. The three libavutil and libavcodec calls null the pointers they are
// given; sws_freeContext does not, so m_sws is cleared by hand. m_next goes back to 0 so that the
// next stream numbers its pictures afresh. m_error is left alone, so a reason stored around this
// call survives it.
void CH264Encoder::Close()
{
    avcodec_free_context(&m_context);
    av_frame_free(&m_frame);
    av_packet_free(&m_packet);
    sws_freeContext(m_sws);
    m_sws = nullptr;
    m_swsLayout = -1;
    m_next = 0;
}

// Returns false so that callers can report and leave in one statement. An error of 0 means there
// is no library code to explain; a negative one has its libavutil text appended after a colon.
bool CH264Encoder::Fail(const char* what, int error)
{
    m_error = what;
    if (error < 0)
        m_error += ": " + ErrorText(error);
    return false;
}

bool CH264Encoder::Open(const tH264EncoderSettings& settings)
{
    // Closing first lets an open encoder be opened again with other settings, and means that a
    // refused Open leaves the encoder closed rather than still running the previous stream.
    Close();
    m_settings = settings;
    m_error.clear();
    if (settings.width <= 0 || settings.height <= 0 || settings.frameRate <= 0)
        return Fail("picture size and frame rate must be positive", 0);
    if (settings.bitDepth != 8 && settings.bitDepth != 10)
        return Fail("bit depth must be 8 or 10", 0);
    const AVPixelFormat coded = CodedFormat(settings.chroma, settings.bitDepth);
    if (coded == AV_PIX_FMT_NONE)
        return Fail("RGB streams are 8-bit only", 0);

    const char* name = settings.chroma == eH264Chroma::RGB ? "libx264rgb" : "libx264";
    const AVCodec* codec = avcodec_find_encoder_by_name(name);
    if (!codec)
        return Fail("libavcodec has no libx264 encoder", 0);
    m_context = avcodec_alloc_context3(codec);
    m_frame = av_frame_alloc();
    m_packet = av_packet_alloc();
    if (!m_context || !m_frame || !m_packet) {
        Close();
        return Fail("out of memory", 0);
    }

    m_context->width = settings.width;
    m_context->height = settings.height;
    m_context->pix_fmt = coded;
    // One tick of the time base is one picture, so the plain counter Encode writes to pts is
    // already a valid timestamp.
    m_context->time_base = AVRational{1, settings.frameRate};
    m_context->framerate = AVRational{settings.frameRate, 1};
    m_context->thread_count = settings.threads;
    m_context->max_b_frames = settings.lowLatency ? 0 : 2;
    // These tags must agree with the BT.601 coefficients and the range Encode gives libswscale; if
    // only one side changes, decoders show shifted colours. RGB streams go through no such matrix
    // and stay untagged.
    if (settings.chroma != eH264Chroma::RGB) {
        m_context->color_range = settings.fullRange ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
        m_context->colorspace = AVCOL_SPC_SMPTE170M;
        m_context->color_primaries = AVCOL_PRI_SMPTE170M;
        m_context->color_trc = AVCOL_TRC_SMPTE170M;
    }
    // A negative qp selects rate control. With the default 4,000,000 bits a second at 60 pictures,
    // the buffer is 8,000,000 / 60 = 133,333 bits. The 2LL makes the product 64-bit, as doubling a
    // large bitRate could overflow an int.
    if (settings.qp < 0) {
        m_context->bit_rate = settings.bitRate;
        m_context->rc_max_rate = settings.bitRate;
        // About two pictures' worth: sizes stay even, so no picture waits behind a big one.
        m_context->rc_buffer_size = static_cast<int>(2LL * settings.bitRate / settings.frameRate);
    }

    AVDictionary* options = nullptr;
    av_dict_set(&options, "preset", settings.preset.c_str(), 0);
    if (settings.lowLatency)
        av_dict_set(&options, "tune", "zerolatency", 0);
    // A requested key frame is an IDR, so a client that joins or lost data recovers there.
    av_dict_set(&options, "forced-idr", "1", 0);
    if (settings.qp >= 0)
        av_dict_set_int(&options, "qp", settings.qp, 0);
    // A positive interval goes through gop_size; otherwise x264's own parameters switch automatic
    // key frames off, leaving the first picture and those forced by Encode.
    if (settings.keyInterval > 0) {
        m_context->gop_size = settings.keyInterval;
    } else {
        // Key frames only when asked for: no interval and no scene-cut decisions.
        av_dict_set(&options, "x264-params", "keyint=infinite:scenecut=0", 0);
    }
    // avcodec_open2 leaves the entries it did not use in the dictionary, so it has to be freed
    // whether or not opening worked.
    const int opened = avcodec_open2(m_context, codec, &options);
    av_dict_free(&options);
    if (opened < 0) {
        Close();
        return Fail("libx264 refused the settings", opened);
    }

    // av_frame_get_buffer reads the format and size from the frame, so they have to be set before
    // it is called.
    m_frame->format = coded;
    m_frame->width = settings.width;
    m_frame->height = settings.height;
    const int allocated = av_frame_get_buffer(m_frame, 0);
    if (allocated < 0) {
        Close();
        return Fail("no picture buffer", allocated);
    }
    return true;
}

// Appends each finished packet until the codec has no more. EAGAIN (it wants another picture) and
// EOF (it is fully drained) are the normal ends and count as success, possibly with nothing
// appended. The bytes are copied because av_packet_unref gives up the codec's buffer. With
// B-frames, packets arrive in decoding order, so index may not rise steadily.
bool CH264Encoder::Collect(std::vector<tH264Packet>& packets)
{
    for (;;) {
        const int received = avcodec_receive_packet(m_context, m_packet);
        if (received == AVERROR(EAGAIN) || received == AVERROR_EOF)
            return true;
        if (received < 0)
            return Fail("avcodec_receive_packet failed", received);
        tH264Packet packet;
        packet.data.assign(m_packet->data, m_packet->data + m_packet->size);
        packet.keyFrame = (m_packet->flags & AV_PKT_FLAG_KEY) != 0;
        packet.index = m_packet->pts;
        packets.push_back(std::move(packet));
        av_packet_unref(m_packet);
    }
}

bool CH264Encoder::Encode(const uint8_t* pixels, size_t stride, eH264SourceLayout layout, bool keyFrame,
                          std::vector<tH264Packet>& packets)
{
    if (!m_context)
        return Fail("the encoder is not open", 0);
    // Source pixels take four bytes in both layouts, so a 320-pixel row needs a stride of at least
    // 1280. The upper bound is there because libswscale takes strides as int.
    if (!pixels || stride < static_cast<size_t>(m_settings.width) * 4 || stride > INT_MAX)
        return Fail("the picture does not match the encoder's size", 0);

    const int source = static_cast<int>(layout);
    // The converter is kept between calls and rebuilt only when the source layout changes, so
    // alternating layouts costs a rebuild for each picture.
    if (!m_sws || m_swsLayout != source) {
        sws_freeContext(m_sws);
        const AVPixelFormat from = layout == eH264SourceLayout::RGBA ? AV_PIX_FMT_RGBA : AV_PIX_FMT_BGR0;
        m_sws = sws_getContext(m_settings.width, m_settings.height, from, m_settings.width, m_settings.height,
                               static_cast<AVPixelFormat>(m_frame->format),
                               SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INP, nullptr, nullptr, nullptr);
        // Stays at -1 until the new converter is fully set up, so after a failure the next call
        // tries again.
        m_swsLayout = -1;
        if (!m_sws)
            return Fail("libswscale cannot convert the pictures", 0);
        // BT.601, in the range the stream declares: what the client's converter expects.
        const int* bt601 = sws_getCoefficients(SWS_CS_ITU601);
        // The source is declared full range (the first 1), and the target follows the stream's
        // setting. The last three values leave brightness, contrast and saturation unchanged, 1 <<
        // 16 being 1.0 in 16.16 fixed point.
        sws_setColorspaceDetails(m_sws, bt601, 1, bt601, m_settings.fullRange ? 1 : 0, 0, 1 << 16, 1 << 16);
        m_swsLayout = source;
    }

    // The codec may still hold a reference to the buffer sent last time. This call swaps in a
    // fresh one when it does; without it, the conversion below would overwrite a picture still
    // being coded.
    const int writable = av_frame_make_writable(m_frame);
    if (writable < 0)
        return Fail("no writable picture buffer", writable);
    const uint8_t* sourcePlanes[4] = {pixels, nullptr, nullptr, nullptr};
    const int sourceStrides[4] = {static_cast<int>(stride), 0, 0, 0};
    sws_scale(m_sws, sourcePlanes, sourceStrides, 0, m_settings.height, m_frame->data, m_frame->linesize);

    m_frame->pts = m_next++;
    // The frame is reused, so the type must be set back to NONE for ordinary pictures, or one
    // request would turn every later picture into a key frame.
    m_frame->pict_type = keyFrame ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    const int sent = avcodec_send_frame(m_context, m_frame);
    if (sent < 0)
        return Fail("avcodec_send_frame failed", sent);
    return Collect(packets);
}

bool CH264Encoder::Flush(std::vector<tH264Packet>& packets)
{
    if (!m_context)
        return Fail("the encoder is not open", 0);
    // A null frame starts draining. EOF here means the stream was already ended, so a second Flush
    // succeeds and adds nothing.
    const int sent = avcodec_send_frame(m_context, nullptr);
    if (sent < 0 && sent != AVERROR_EOF)
        return Fail("avcodec_send_frame failed", sent);
    return Collect(packets);
}
