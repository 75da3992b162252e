// The loopback server's CELT coder: "[I:[c,16,rate,1,3]][ACD:frame,bytes]" streams, coded
// by libopus's custom mode (CCeltEncoder, opus_custom_encode) in the mode the client's
// "ACD" stage decodes with: one packet of `bytes` bytes for each block of `frame` sample
// frames. A key frame starts the encoder afresh, as the decoder resets on one.
//
// Engine thread, as every loopback coder.
#pragma once

#include "LoopbackFrameEncoder.h"

// Null for a method string other than an input stage of coded 16-bit audio followed by
// "ACD", or for a mode or byte count libopus refuses (logged). Sets the source format's
// block to the frame size the method string names.
std::unique_ptr<CLoopbackFrameEncoder> KXMakeLoopbackCeltEncoder(std::string_view decoderMethod,
                                                                 const tLoopbackCodingSettings& settings,
                                                                 tLoopbackSourceFormat& format);
