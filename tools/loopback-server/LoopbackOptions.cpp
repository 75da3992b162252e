/*
 * Turns the command line into server options, and short coder names into the decoder method
 * strings the client is told to run. KXParseLoopbackOptions looks up each option in a map of small
 * reader functions that check the value and store it in a working copy. Coder names and picture
 * sizes are only collected on the way and made into method strings after the last argument, so
 * their order does not matter. The preset tables supply the name lists and the help text, while
 * the strings themselves come from the two preset functions.
 */
#include "LoopbackOptions.h"

#include "log/KXLog.h"

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <map>

namespace {

// The name is what the user types and what the preset functions compare; the other text is used
// for the help only. A new preset needs a row here and a branch in the matching function, or it is
// listed but refused as unknown.
struct tPreset {
    const char* name;
    const char* what;
};

// Each names the decoder chain the client runs; the server codes for it.
const tPreset kVideoPresets[] = {
    {"raw", "pixels as they are"},
    {"lz4", "one LZ4 block a frame (LZD)"},
    {"zstd", "one Zstandard frame a frame (ZSD)"},
    {"zlib", "one deflate stream for the session (ZD)"},
    {"runs", "pixel runs against the frame before (DRD)"},
    {"h264", "H.264 by libx264, low latency (HD); lossy"},
};
const tPreset kAudioPresets[] = {
    {"pcm", "16-bit stereo samples at 48 kHz as they are"},
    {"celt", "CELT (libopus custom mode), 256 samples in 180 bytes (ACD)"},
};

// Width 160, height 120 and tail ",1]]" give "160,120,1]]"; the tail closes the brackets the
// caller opened.
std::string Geometry(unsigned width, unsigned height, const char* tail)
{
    return std::to_string(width) + "," + std::to_string(height) + tail;
}

// Reads a whole decimal number from 0 to max. On failure value keeps what it had, so callers can
// leave a default in it.
bool ParseUnsigned(const std::string& text, unsigned long max, unsigned long& value)
{
    // strtoul accepts a sign and would wrap "-1" round to a huge number, so signs are refused
    // before it runs.
    if (text.empty() || text[0] == '-' || text[0] == '+')
        return false;
    // strtoul sets errno on overflow but does not clear it on success, so an old ERANGE would
    // otherwise spoil a good number.
    errno = 0;
    char* end = nullptr;
    const unsigned long parsed = std::strtoul(text.c_str(), &end, 10);
    // Text left after the digits, as in "12x", makes the whole value bad rather than being
    // dropped.
    if (*end != '\0' || errno == ERANGE || parsed > max)
        return false;
    value = parsed;
    return true;
}

bool ParseShare(const std::string& text, double& value)
{
    errno = 0;
    char* end = nullptr;
    const double parsed = std::strtod(text.c_str(), &end);
    // The empty test is needed because strtod then stops at the terminator, which looks like a
    // full read. The range is written as a negated "inside" test so that NaN, which strtod accepts
    // and which fails every comparison, is refused too.
    if (text.empty() || *end != '\0' || errno == ERANGE || !(parsed >= 0.0 && parsed <= 1.0))
        return false;
    value = parsed;
    return true;
}

// Takes exactly three numbers, each 0 to 255 so that it fits its byte. The version is written only
// once all three have been read.
bool ParseVersion(const std::string& text, tKXLibraryVersion& version)
{
    unsigned long parts[3];
    size_t start = 0;
    for (int i = 0; i < 3; ++i) {
        const size_t dot = text.find('.', start);
        if ((i < 2) != (dot != std::string::npos))
            return false;
        const std::string part = text.substr(start, i < 2 ? dot - start : std::string::npos);
        if (!ParseUnsigned(part, 255, parts[i]))
            return false;
        // For "2.3.0" start moves from 0 to 2 to 4. After the last part dot is npos and the sum
        // wraps to 0, which nothing reads.
        start = dot + 1;
    }
    version = {static_cast<uint8_t>(parts[0]), static_cast<uint8_t>(parts[1]), static_cast<uint8_t>(parts[2])};
    return true;
}

} // namespace

// At 1280 by 720, "h264" gives "[I:[1280,720,1,3]][HD]". All but "raw" declare data format 3,
// coded bytes, and add one decoding step. An unknown name gives an empty string, which the option
// parser reports as an error.
std::string KXLoopbackVideoPreset(const std::string& name, unsigned width, unsigned height)
{
    if (name == "raw")
        return "[I:[" + Geometry(width, height, ",1]]");
    if (name == "lz4")
        return "[I:[" + Geometry(width, height, ",1,3]][LZD:1]");
    if (name == "zstd")
        return "[I:[" + Geometry(width, height, ",1,3]][ZSD:1]");
    if (name == "zlib")
        return "[I:[" + Geometry(width, height, ",1,3]][ZD:1]");
    if (name == "runs")
        return "[I:[" + Geometry(width, height, ",1,3]][DRD:41(0:-1,1:0,0:-h)]");
    if (name == "h264")
        return "[I:[" + Geometry(width, height, ",1,3]][HD]");
    return {};
}

// Anything but "h264" counts as lossless, unknown names and "none" included, so this does not tell
// whether a name is valid.
bool KXLoopbackVideoPresetIsLossless(const std::string& name)
{
    return name != "h264";
}

// The audio strings have a fixed layout of two channels, 16 bits and 48000 Hz. As with video, an
// empty result means the name is unknown.
std::string KXLoopbackAudioPreset(const std::string& name)
{
    if (name == "pcm")
        return "[I:[2,16,48000,1]]";
    if (name == "celt")
        return "[I:[2,16,48000,1,3]][ACD:256,180]";
    return {};
}

std::vector<std::string> KXLoopbackVideoPresetNames()
{
    std::vector<std::string> names;
    for (const tPreset& preset : kVideoPresets)
        names.emplace_back(preset.name);
    return names;
}

std::vector<std::string> KXLoopbackAudioPresetNames()
{
    std::vector<std::string> names;
    for (const tPreset& preset : kAudioPresets)
        names.emplace_back(preset.name);
    return names;
}

// Returns true with help set when the help text was asked for, and false with error filled in on
// the first bad argument. In both cases options is left as it came in.
bool KXParseLoopbackOptions(const std::vector<std::string>& arguments, tLoopbackServerOptions& options, bool& help,
                            std::string& error)
{
    help = false;
    // These locals hold what is not an option field in itself. The coder names and the size are
    // needed together, and only after all arguments are known.
    std::string video = "lz4";
    std::string audio = "pcm";
    std::string videoMethod;
    std::string audioMethod;
    unsigned long width = 160;
    unsigned long height = 120;
    bool pictureGiven = false;
    unsigned long bitRateKbit = 0;
    // Starting from the caller's values keeps the defaults of every option that is not given.
    tLoopbackServerOptions parsed = options;

    using Reader = std::function<bool(const std::string&)>;
    // Makes a reader for any integer field. The maximum must fit the field's type, since the cast
    // would otherwise cut the value. The inner function keeps a reference to the field itself, so
    // it stays valid after this call returns.
    auto number = [&](auto& field, unsigned long max) {
        return Reader([&field, max](const std::string& text) {
            unsigned long value = 0;
            if (!ParseUnsigned(text, max, value))
                return false;
            field = static_cast<std::remove_reference_t<decltype(field)>>(value);
            return true;
        });
    };
    auto share = [](double& field) { return Reader([&field](const std::string& text) { return ParseShare(text, field); }); };
    auto text = [](std::string& field) {
        return Reader([&field](const std::string& value) {
            field = value;
            return true;
        });
    };
    // The readers write through references into parsed and the locals above, so the map must not
    // outlive this function.
    const std::map<std::string, Reader> readers = {
        {"--address", text(parsed.address)},
        {"--port", number(parsed.port, 65535)},
        {"--rtp-port", number(parsed.rtpPort, 65534)},
        {"--version", Reader([&](const std::string& v) { return ParseVersion(v, parsed.version); })},
        {"--players", Reader([&](const std::string& v) {
             unsigned long value = 0;
             // Zero players is refused here, as the number helper has an upper bound only.
             if (!ParseUnsigned(v, 255, value) || value == 0)
                 return false;
             parsed.players = static_cast<uint8_t>(value);
             return true;
         })},
        {"--ini", text(parsed.iniFile)},
        {"--video", text(video)},
        {"--video-method", text(videoMethod)},
        {"--width", number(width, 4096)},
        {"--height", number(height, 4096)},
        {"--fps", number(parsed.fps, 1000)},
        {"--key-interval", number(parsed.keyInterval, 1000000)},
        {"--picture", Reader([&](const std::string& v) {
             parsed.picture = v;
             pictureGiven = true;
             // The value is stored before it is checked; that does no harm, because a false return
             // ends the parse and parsed is dropped.
             return v == "runs" || v == "temporal" || v == "literals" || v == "moving";
         })},
        {"--bitrate", Reader([&](const std::string& v) {
             // The lower bound of 100 also keeps 0 free to mean "not given" further down.
             return ParseUnsigned(v, 1000000, bitRateKbit) && bitRateKbit >= 100;
         })},
        {"--audio", text(audio)},
        {"--audio-method", text(audioMethod)},
        {"--audio-block", number(parsed.audioBlockSamples, 4096)},
        {"--tcp-threshold", Reader([&](const std::string& v) {
             // Minus one needs its own branch, because ParseUnsigned refuses any sign.
             if (v == "-1") {
                 parsed.tcpPacketThreshold = -1;
                 return true;
             }
             unsigned long value = 0;
             if (!ParseUnsigned(v, 1000000000, value))
                 return false;
             parsed.tcpPacketThreshold = static_cast<int>(value);
             return true;
         })},
        {"--drop", share(parsed.dropShare)},
        {"--delay", share(parsed.delayShare)},
        {"--delay-ms", number(parsed.delayMs, 10000)},
        {"--reorder", share(parsed.reorderShare)},
        {"--seed", number(parsed.seed, 0xFFFFFFFFul)},
        {"--loss-frames", number(parsed.lossFrames, 100000000)},
        {"--input-drop", share(parsed.inputDropShare)},
        {"--save-failure", text(parsed.saveFailure)},
        {"--hud-interval", number(parsed.hudInterval, 100000)},
        {"--game-event", text(parsed.gameEvent)},
        {"--game-event-frame", number(parsed.gameEventFrame, 100000000)},
        {"--seconds", number(parsed.seconds, 86400)},
        {"--frames", number(parsed.frames, 100000000)},
        {"--log", Reader([&](const std::string& v) {
             // A level name is tried first, and text that is not one is then read as a number up
             // to LOG_LEVEL_MAXIMUM.
             const KXLogLevel level = GetKXLogLevel(v);
             if (level == LOG_LEVEL_NOT_SET) {
                 unsigned long value = 0;
                 if (!ParseUnsigned(v, LOG_LEVEL_MAXIMUM, value))
                     return false;
                 parsed.logLevel = static_cast<int>(value);
                 return true;
             }
             parsed.logLevel = level;
             return true;
         })},
    };

    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // Help ends the parse at once, so later arguments and the checks below are skipped. A bad
        // argument before it is still reported as an error.
        if (argument == "--help" || argument == "-h") {
            help = true;
            return true;
        }
        // The one option here that takes no value and lets the parse go on, so it is handled
        // before the code that consumes the next argument.
        if (argument == "--hud") {
            parsed.hud = true;
            continue;
        }
        const auto reader = readers.find(argument);
        if (reader == readers.end()) {
            error = "unknown option '" + argument + "'";
            return false;
        }
        if (i + 1 >= arguments.size()) {
            error = argument + " needs a value";
            return false;
        }
        // The next argument is taken as the value whatever it looks like, which lets "-1" through
        // for --tcp-threshold. It also means that "--ini --help" names a file. When an option is
        // repeated, the last value stands.
        const std::string& value = arguments[++i];
        if (!reader->second(value)) {
            error = "bad value '" + value + "' for " + argument;
            return false;
        }
    }
    // These checks wait until all arguments are read, because they also cover values that came in
    // with options and pairs that depend on each other.
    if (parsed.fps == 0) {
        error = "--fps must be at least 1";
        return false;
    }
    // Giving "--seconds 0" is fine as long as --frames sets a limit, in either order.
    if (parsed.seconds == 0 && parsed.frames == 0) {
        error = "the server needs a limit: --seconds or --frames";
        return false;
    }
    // A block of no samples would make an audio frame of zero bytes, and KXLoopbackSourceFormat
    // refuses it.
    if (parsed.audioBlockSamples == 0) {
        error = "--audio-block must be at least 1";
        return false;
    }

    // Kilobits become bits: 8000 gives 8,000,000. The largest value allowed, 1,000,000, gives
    // 1,000,000,000, which still fits 32 bits.
    if (bitRateKbit != 0)
        parsed.videoBitRate = static_cast<unsigned>(bitRateKbit * 1000);
    // The lossy preset gets the smooth scene by default. A picture the user chose stays, and so
    // does the default when a method string is given directly.
    if (!pictureGiven && videoMethod.empty() && !KXLoopbackVideoPresetIsLossless(video))
        parsed.picture = "moving";
    // A full method string wins over the coder name. The name, width and height are then not used,
    // and even an unknown name goes unreported. The string itself is not checked here.
    if (!videoMethod.empty()) {
        parsed.videoMethod = videoMethod;
    } else if (video == "none") {
        // An empty method string stands for no video, so "none" must be handled before the lookup,
        // where empty means an unknown name.
        parsed.videoMethod.clear();
    } else {
        parsed.videoMethod = KXLoopbackVideoPreset(video, static_cast<unsigned>(width), static_cast<unsigned>(height));
        if (parsed.videoMethod.empty()) {
            error = "unknown video coder '" + video + "'";
            return false;
        }
    }
    // Audio follows the same order of precedence: method string, then "none", then preset name.
    if (!audioMethod.empty()) {
        parsed.audioMethod = audioMethod;
    } else if (audio == "none") {
        parsed.audioMethod.clear();
    } else {
        parsed.audioMethod = KXLoopbackAudioPreset(audio);
        if (parsed.audioMethod.empty()) {
            error = "unknown audio coder '" + audio + "'";
            return false;
        }
    }
    // The only write to the caller's options, made once everything has passed.
    options = parsed;
    return true;
}

std::string KXLoopbackHelpText(const std::string& program)
{
    // The coder lists come from the preset tables and so follow them. The defaults in brackets
    // below are plain text and must be changed by hand along with the values they describe, such
    // as lz4, pcm and 160 x 120 in the parser.
    std::string videoNames;
    for (const tPreset& preset : kVideoPresets)
        videoNames += std::string("                            ") + preset.name + ": " + preset.what + "\n";
    std::string audioNames;
    for (const tPreset& preset : kAudioPresets)
        audioNames += std::string("                            ") + preset.name + ": " + preset.what + "\n";

    return "Usage: " + program + " [options]\n"
           "\n"
           "A game server for the client's own tests and benchmarks, on loopback. It accepts\n"
           "clients on TCP, sends each its ID packet (mode 0, with the RTP port of a session of\n"
           "its own for that client, the version and player count below) and a ping, answers\n"
           "pings, runs the RTP hello handshake, and sends the input setup, a video setup and\n"
           "an audio setup with their method strings. Then it streams a moving test picture\n"
           "and a tone: over TCP until the RTP handshake shows its datagrams reach the client,\n"
           "over RTP after.\n"
           "It reads every client packet (input, input history, frame reports, pause control,\n"
           "save requests, local player slots), counts and logs it, acknowledges input in\n"
           "frame debug info, confirms pauses and answers saves. It stops after a set time or\n"
           "once it sent a set number of frames, and prints what it counted.\n"
           "\n"
           "Listening:\n"
           "  --address A             address to listen on (127.0.0.2)\n"
           "  --port N                TCP port, 0 for any free one (0); the port is printed\n"
           "  --rtp-port N            first RTP port, two a client; 0 for free ones (0)\n"
           "Identity:\n"
           "  --version A.B.C         library version the ID packet announces (2.3.0)\n"
           "  --players N             player count announced and player slots held (1)\n"
           "  --ini FILE              INI data: [Controls] for the input setup, [Display]\n"
           "                          (Aspect, FrameRateNumerator, FrameRateDenominator) for\n"
           "                          the video setup, and the engine's own sections\n"
           "Video:\n"
           "  --video NAME            coder, or none (lz4):\n" +
           videoNames +
           "  --video-method TEXT     any decoder method string the server can code for\n"
           "  --width N, --height N   picture size for the named coders (160 x 120)\n"
           "  --fps N                 frames a second, 1..1000 (60)\n"
           "  --key-interval N        a key frame every N frames; 0: the first only, and\n"
           "                          when a client joins a running stream (0)\n"
           "  --picture KIND          runs, temporal or literals, or moving: a smooth scene\n"
           "                          (temporal; moving for h264)\n"
           "  --bitrate N             the h264 coder's bit rate in kbit/s, at least 100 (8000)\n"
           "Audio:\n"
           "  --audio NAME            coder, or none (pcm):\n" +
           audioNames +
           "  --audio-method TEXT     any decoder method string the server can code for\n"
           "  --audio-block N         sample frames a packet (256); CELT takes the frame\n"
           "                          size its method string names\n"
           "Paths:\n"
           "  --tcp-threshold N       media packets by TCP before RTP; -1 for TCP only (0)\n"
           "Loss (shares 0..1 of the media datagrams sent by RTP):\n"
           "  --drop P                dropped (0)\n"
           "  --delay P               sent late (0)\n"
           "  --delay-ms N            how late (40)\n"
           "  --reorder P             held back behind the next datagram (0)\n"
           "  --seed N                seed of the choices (1)\n"
           "  --loss-frames N         only the first N frames suffer them; 0: all (0)\n"
           "  --input-drop P          share of the client's input datagrams dropped (0)\n"
           "Answers:\n"
           "  --save-failure TEXT     answer save requests as failed with this message\n"
           "Game:\n"
           "  --hud                   HUD items for player 0 (SCORE, TIME), set up when a\n"
           "                          client starts and updated every --hud-interval frames (30)\n"
           "  --game-event JSON       a game event for player 0 after --game-event-frame\n"
           "                          frames (60)\n"
           "Limits:\n"
           "  --seconds N             stop after N seconds; 0 for no limit, with --frames (60)\n"
           "  --frames N              stop once N frames were sent; 0 for no limit (0)\n"
           "Output:\n"
           "  --log LEVEL             lowest level written to standard output: a name (TRACE,\n"
           "                          INFO, WARNING, ...) or a number 0..8; 0 for none (WARNING)\n"
           "  --help                  this text\n";
}
