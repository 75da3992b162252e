// The client's controller mapping table, in the SDL game-controller mapping format: a
// 32-digit GUID, a name, then comma-separated entries (a:b0, leftx:a0, dpup:h0.1, ...)
// with a platform entry.
//
// The table is generated at build time (tools/sdlmappings): the built-in Linux mappings
// of the system's SDL2, then the project's own entries (the window library's XInput
// devices, and the vendor-0x3250 pads, whose bodies are the two below). Read-only; any
// thread may read it.
#pragma once

// Zero-terminated mapping texts, ending with a null pointer.
const char* const* GetSDLMappings();

// The bodies of the vendor-0x3250 pads' mappings, shared by the table and by the
// controller source, which makes the same mapping for such a pad that arrives unmapped.
// Product 0x1001: face buttons a and b, back, guide, start and the hat as d-pad.
inline constexpr const char kSDLMappingBody3250Classic[] =
    "a:b0,b:b1,back:b2,guide:b4,start:b3,dpup:h0.1,dpdown:h0.4,dpleft:h0.8,dpright:h0.2";
// Every other product: the full pad.
inline constexpr const char kSDLMappingBody3250Full[] =
    "a:b0,b:b1,x:b3,y:b2,back:b6,guide:b8,start:b7,leftstick:b9,rightstick:b10,leftshoulder:b4,"
    "rightshoulder:b5,dpup:h0.1,dpdown:h0.4,dpleft:h0.8,dpright:h0.2,leftx:a0,lefty:a1,rightx:a3,"
    "righty:a4,lefttrigger:a2,righttrigger:a5";
