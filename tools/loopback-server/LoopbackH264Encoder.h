// The loopback server's H.264 coder: "[I:[w,h,1,3]][HD]" streams, coded by libx264 through
// CH264Encoder in its low-latency settings (no B-frames or look-ahead, so each picture's
// access unit comes out of the call that took it in), at the server's frame rate and bit
// rate, with an IDR whenever the stage asks for a key frame.
//
// Its source pictures are R, G, B, 255, as the client's "HD" stage gives them back, so a
// test can hold what it decoded against what was sent.
//
// Engine thread, as every loopback coder.
#pragma once

#include "LoopbackFrameEncoder.h"

// Null for a method string other than an input stage of coded format-1 pictures followed
// by "HD", or when libx264 refuses the settings (logged).
std::unique_ptr<CLoopbackFrameEncoder> KXMakeLoopbackH264Encoder(std::string_view decoderMethod,
                                                                 const tLoopbackCodingSettings& settings,
                                                                 tLoopbackSourceFormat& format);
