// Writes the client's controller mapping table as a C++ source file.
//
//   kx_sdlmappings_gen <output.cpp>
//
// The table is the built-in Linux mappings of the SDL2 this program runs against, sorted
// by name, then the project's own entries: the window library's XInput devices and the
// vendor-0x3250 pads (which take the place of any built-in entry with the same GUID).
// Mappings for other platforms fit no device the client can meet here, so none are taken.
// Fails (exit 1) when SDL yields no built-in mapping, so a broken SDL never builds an
// empty table.
#include "osa/SDLMappings.h"

#include <SDL.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct tEntry {
    std::string guid;
    std::string name;
    std::string text;
};

std::string Hex(const uint8_t (&bytes)[16])
{
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

bool IsGUIDText(const std::string& text)
{
    return text.size() == 32 &&
           std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
}

// The GUID SDL gives a device that reports its ids: bus, a zero name check, vendor,
// product, version 0 (so that every version matches).
std::string GUIDForIds(uint16_t bus, uint16_t vendor, uint16_t product)
{
    uint8_t g[16] = {};
    g[0] = uint8_t(bus);
    g[1] = uint8_t(bus >> 8);
    g[4] = uint8_t(vendor);
    g[5] = uint8_t(vendor >> 8);
    g[8] = uint8_t(product);
    g[9] = uint8_t(product >> 8);
    return Hex(g);
}

// The GUID SDL gives a device that reports no ids: bus, then the name's first eleven
// bytes, zero-terminated.
std::string GUIDForName(uint16_t bus, const char* name)
{
    uint8_t g[16] = {};
    g[0] = uint8_t(bus);
    g[1] = uint8_t(bus >> 8);
    for (size_t i = 0; i < 11 && name[i]; ++i)
        g[4 + i] = uint8_t(name[i]);
    return Hex(g);
}

// The device GUID with the name check (digits 5 to 8) and version (digits 25 to 28)
// cleared: what SDL compares when it looks a device's mapping up.
std::string Comparable(std::string guid)
{
    for (size_t i : {4u, 5u, 6u, 7u, 24u, 25u, 26u, 27u})
        guid[i] = '0';
    return guid;
}

std::vector<tEntry> ProjectEntries()
{
    std::vector<tEntry> entries;

    // The window library names an XInput device "xinput" plus its sub-type; its buttons
    // come in XInput's order (A, B, X, Y, the shoulders, back, start, the stick clicks),
    // the axes as left x/y, right x/y, the two triggers, the d-pad as hat 0.
    static const char kXInputBody[] =
        "a:b0,b:b1,x:b2,y:b3,back:b6,start:b7,leftstick:b8,rightstick:b9,leftshoulder:b4,rightshoulder:b5,"
        "dpup:h0.1,dpdown:h0.4,dpleft:h0.8,dpright:h0.2,leftx:a0,lefty:a1,rightx:a2,righty:a3,lefttrigger:a4,"
        "righttrigger:a5,";
    static const struct {
        unsigned subType;
        const char* kind;
    } kXInput[] = {{0x01, "Gamepad"},      {0x02, "Wheel"},    {0x03, "Arcade Stick"}, {0x04, "Flight Stick"},
                   {0x05, "Dance Pad"},    {0x06, "Guitar"},   {0x08, "Drum Kit"}};
    for (const auto& x : kXInput) {
        char guid[33];
        std::snprintf(guid, sizeof guid, "78696e707574%02x000000000000000000", x.subType);
        const std::string name = std::string("XInput ") + x.kind + " (GLFW)";
        entries.push_back({guid, name, std::string(guid) + "," + name + ",platform:Windows," + kXInputBody});
    }

    // The vendor-0x3250 pads over USB, over Bluetooth with their ids, and over Bluetooth
    // by the name they announce when they give no ids.
    static const struct {
        uint16_t product;
        const char* name;
        const char* bluetoothName;
        const char* body;
    } kPads[] = {{0x1001, "Atari Classic Controller", "Classic Controller", kSDLMappingBody3250Classic},
                 {0x1002, "Atari Game Controller", "Game Controller", kSDLMappingBody3250Full}};
    constexpr uint16_t kBusUSB = 0x0003, kBusBluetooth = 0x0005, kVendor = 0x3250;
    for (const auto& p : kPads) {
        for (const std::string& guid : {GUIDForIds(kBusUSB, kVendor, p.product),
                                        GUIDForIds(kBusBluetooth, kVendor, p.product),
                                        GUIDForName(kBusBluetooth, p.bluetoothName)})
            entries.push_back({guid, p.name, guid + "," + p.name + ",platform:Linux," + p.body});
    }
    return entries;
}

// SDL reads its own mapping variables (SDL_GAMECONTROLLERCONFIG and the like) at start-up;
// the table must hold only what SDL was built with.
void ClearSDLEnvironment()
{
    std::vector<std::string> names;
    for (char** e = environ; *e; ++e) {
        const char* eq = std::strchr(*e, '=');
        if (std::strncmp(*e, "SDL_", 4) == 0 && eq)
            names.emplace_back(*e, static_cast<size_t>(eq - *e));
    }
    for (const std::string& n : names)
        unsetenv(n.c_str());
}

std::string Quoted(const std::string& text)
{
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '\\' || c == '"') {
            out += '\\';
            out += char(c);
        } else if (c >= 0x20 && c < 0x7f) {
            out += char(c);
        } else {
            char octal[5];
            std::snprintf(octal, sizeof octal, "\\%03o", c);
            out += octal;
        }
    }
    return out + "\"";
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output.cpp>\n", argv[0]);
        return 2;
    }
    const std::string output = argv[1];

    ClearSDLEnvironment();
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_Init(SDL_INIT_GAMECONTROLLER) != 0) {
        std::fprintf(stderr, "kx_sdlmappings_gen: SDL could not start its controller support: %s\n", SDL_GetError());
        return 1;
    }

    // SDL adds a mapping of its own making for an attached pad that has none; such a
    // mapping carries the device's GUID and name and is no built-in one.
    std::set<std::pair<std::string, std::string>> attached;
    for (int i = 0; i < SDL_NumJoysticks(); ++i) {
        char guid[33];
        SDL_JoystickGetGUIDString(SDL_JoystickGetDeviceGUID(i), guid, sizeof guid);
        const char* name = SDL_JoystickNameForIndex(i);
        attached.insert({Comparable(guid), name ? name : ""});
    }

    const std::vector<tEntry> project = ProjectEntries();
    std::set<std::string> projectGUIDs;
    for (const tEntry& e : project)
        projectGUIDs.insert(e.guid);

    std::vector<tEntry> builtIn;
    int skipped = 0;
    for (int i = 0;; ++i) {
        char* mapping = SDL_GameControllerMappingForIndex(i);
        if (!mapping)
            break;
        const std::string text = mapping;
        SDL_free(mapping);
        const size_t c1 = text.find(',');
        const size_t c2 = c1 == std::string::npos ? c1 : text.find(',', c1 + 1);
        if (c2 == std::string::npos) {
            ++skipped;
            continue;
        }
        tEntry e{text.substr(0, c1), text.substr(c1 + 1, c2 - c1 - 1), text};
        // "*" names SDL's generic fallbacks, which match by driver rather than by device.
        const bool keep = IsGUIDText(e.guid) && e.name != "*" && text.find("platform:Linux") != std::string::npos &&
                          !projectGUIDs.count(e.guid) && !attached.count({Comparable(e.guid), e.name});
        if (keep)
            builtIn.push_back(std::move(e));
        else
            ++skipped;
    }
    SDL_Quit();

    if (builtIn.empty()) {
        std::fprintf(stderr, "kx_sdlmappings_gen: SDL gave no built-in Linux mapping; refusing to write an empty table\n");
        return 1;
    }
    std::stable_sort(builtIn.begin(), builtIn.end(), [](const tEntry& a, const tEntry& b) {
        return a.name != b.name ? a.name < b.name : a.guid < b.guid;
    });

    const std::string temporary = output + ".tmp";
    FILE* out = std::fopen(temporary.c_str(), "w");
    if (!out) {
        std::fprintf(stderr, "kx_sdlmappings_gen: cannot write %s\n", temporary.c_str());
        return 1;
    }
    std::fprintf(out,
                 "// Written at build time by kx_sdlmappings_gen (tools/sdlmappings) from SDL %d.%d.%d: "
                 "%zu built-in Linux mappings, %zu of the project's own.\n",
                 SDL_MAJOR_VERSION, SDL_MINOR_VERSION, SDL_PATCHLEVEL, builtIn.size(), project.size());
    std::fprintf(out, "#include \"osa/SDLMappings.h\"\n\nnamespace {\n\nconst char* const kMappings[] = {\n");
    for (const tEntry& e : builtIn)
        std::fprintf(out, "    %s,\n", Quoted(e.text).c_str());
    for (const tEntry& e : project)
        std::fprintf(out, "    %s,\n", Quoted(e.text).c_str());
    std::fprintf(out, "    nullptr,\n};\n\n} // namespace\n\n");
    std::fprintf(out, "const char* const* GetSDLMappings()\n{\n    return kMappings;\n}\n");
    if (std::fclose(out) != 0 || std::rename(temporary.c_str(), output.c_str()) != 0) {
        std::fprintf(stderr, "kx_sdlmappings_gen: cannot write %s\n", output.c_str());
        std::remove(temporary.c_str());
        return 1;
    }
    std::printf("kx_sdlmappings_gen: %zu built-in and %zu project mappings (%d of SDL's left out)\n", builtIn.size(),
                project.size(), skipped);
    return 0;
}
