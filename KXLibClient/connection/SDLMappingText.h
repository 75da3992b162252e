// Texts in the SDL controller mapping format that the controller source builds or reads.
// Their inputs come from devices (names, GUIDs) and from SDL; nothing here trusts them.
#pragma once

#include <string>

// ASCII upper case to lower case; every other byte as it is.
std::string AsciiLower(const std::string& text);

// Stock SDL names its generic fallback mappings "*" and gives no hint which one it used.
// For such a mapping text ("GUID,*,body"), inserts before the body the tag of the fallback
// the device's GUID selects: "(HIDMapping) " for a HIDAPI device (driver signature 'h'),
// "(XInputMapping) " for an XInput one ('x'), "(DefaultMapping) " otherwise. Every other
// text comes back unchanged.
std::string TagGenericMapping(const std::string& mapping);

// The mapping made for a device that arrived without one:
// "<GUID>,<name>,platform:<platform>,<body>", at most kMaxGeneratedMappingLength characters.
// The GUID's name check (digits 5 to 8) is cleared: SDL matches a mapping that keeps one
// only to devices of that very name, while a cleared one serves every device with these
// ids. Commas leave the name, which is shortened (never the body) to fit.
// "" when the GUID is not 32 hexadecimal digits or the body alone does not fit.
std::string MakeGeneratedMapping(const std::string& guid, const std::string& name, const char* platform,
                                 const char* body);

inline constexpr size_t kMaxGeneratedMappingLength = 511;
