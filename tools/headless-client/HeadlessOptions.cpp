/*
 * Parses the headless client's command line into a settings structure and supplies its help text.
 * Options with a value are looked up in a table from name to a small reader function that checks
 * the text and stores it in its field, while plain flags are handled directly in the loop. Parsing
 * stops at the first problem with a message in error, and the caller's structure is written only
 * when everything was accepted.
 */
#include "HeadlessOptions.h"

#include <charconv>
#include <functional>
#include <map>

namespace {

// Accepts plain decimal digits from 0 to top. from_chars takes no leading spaces or plus sign, and
// no minus for an unsigned type; comparing at with end rejects a tail such as "10s", and a number
// too large for the type fails through ec. out can already hold a value above top when this
// returns false, so callers must look at the result first.
bool ReadNumber(const std::string& text, unsigned long top, unsigned long& out)
{
    const char* end = text.data() + text.size();
    auto [at, ec] = std::from_chars(text.data(), end, out);
    return ec == std::errc() && at == end && !text.empty() && out <= top;
}

} // namespace

bool KXParseHeadlessOptions(const std::vector<std::string>& arguments, tHeadlessCommandLine& out, std::string& error)
{
    // Everything is gathered here and copied to out at the end. The readers below keep references
    // to its fields, so they must not outlive it.
    tHeadlessCommandLine parsed;
    using Reader = std::function<bool(const std::string&)>;
    // Makes a reader for a numeric field of whatever type the field has. top must fit that type,
    // because it is the only thing that keeps the cast from cutting off high bits.
    auto number = [](auto& field, unsigned long top) {
        return Reader([&field, top](const std::string& v) {
            unsigned long n = 0;
            if (!ReadNumber(v, top, n))
                return false;
            field = static_cast<std::remove_reference_t<decltype(field)>>(n);
            return true;
        });
    };
    auto text = [](std::string& field) {
        return Reader([&field](const std::string& v) {
            field = v;
            return true;
        });
    };
    // A new option that takes a value needs an entry here and a line in the help text. The numbers
    // are inclusive upper limits: 86400 seconds is a day, and 3600000 ms is an hour.
    const std::map<std::string, Reader> withValue = {
        {"--connect", text(parsed.session.server)},
        {"--seconds", number(parsed.session.seconds, 86400)},
        {"--connect-timeout-ms", number(parsed.session.connectTimeoutMs, 600000)},
        {"--script-ms", number(parsed.session.scriptMs, 86400000)},
        {"--bind", text(parsed.session.bindAddress)},
        {"--quality", number(parsed.session.quality, 255)},
        {"--diagnostics-ms", number(parsed.session.diagnosticsMs, 3600000)},
        {"--expect-video", text(parsed.session.expectVideo)},
        {"--expect-audio", text(parsed.session.expectAudio)},
        {"--log", number(parsed.logLevel, 8)},
    };
    // Arguments are handled from left to right, so the last use of a repeated option wins. --help
    // does not end the loop, and a later mistake still makes the call fail.
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "--help" || argument == "-h") {
            parsed.help = true;
            continue;
        }
        if (argument == "--script") {
            parsed.session.script = true;
            continue;
        }
        if (argument == "--quiet") {
            parsed.session.quiet = true;
            continue;
        }
        auto option = withValue.find(argument);
        if (option == withValue.end()) {
            error = "unknown option " + argument;
            return false;
        }
        if (i + 1 >= arguments.size()) {
            error = argument + " wants a value";
            return false;
        }
        // The increment consumes the value, so the loop does not read it as an option. It is taken
        // whatever it looks like: "--connect --quiet" makes "--quiet" the server. argument still
        // refers to the option's name, so the message can show both.
        if (!option->second(arguments[++i])) {
            error = "bad value for " + argument + ": " + arguments[i];
            return false;
        }
    }
    // Asking for help lifts the need for a server. Only its presence is checked here, not the form
    // of the address.
    if (!parsed.help && parsed.session.server.empty()) {
        error = "--connect a.b.c.d:port is required";
        return false;
    }
    out = parsed;
    return true;
}

// The defaults in brackets, such as 5000 for the connection timeout, are typed into the text
// rather than read from the option structures, so a changed default has to be changed here as
// well. The same holds for the exit codes listed at the end.
std::string KXHeadlessHelpText(const std::string& program)
{
    return "Usage: " + program + " --connect a.b.c.d:port [options]\n"
           "\n"
           "A streaming client with no window: it plays one game session from the game server\n"
           "at a.b.c.d:port with the engine client, decodes every picture and sound (sound\n"
           "goes to OpenAL's default device; ALSOFT_DRIVERS=null keeps it silent), and prints\n"
           "a line a second (frames decoded, frame rate, packet-to-frame latency, input round\n"
           "trip, connection health, audio queued, the media path) and a summary at the end.\n"
           "\n"
           "  --connect A:P           the game server (required)\n"
           "  --seconds N             end the session after N seconds (0: when the server\n"
           "                          ends it) (0)\n"
           "  --connect-timeout-ms N  give up when not connected by then (5000)\n"
           "  --script                send a fixed input pattern: player 0's button pressed\n"
           "                          and released every 100 ms, one pause and resume, one\n"
           "                          small save request, one local player slot\n"
           "  --script-ms N           the button stops after N ms (0: never) (0)\n"
           "  --bind A                local address of the RTP sockets (127.0.0.1 for a\n"
           "                          server on another loopback address, else any)\n"
           "  --quality N             stream quality asked for in the ID packet (0)\n"
           "  --diagnostics-ms N      a diagnostics report every N ms, which starts the loss\n"
           "                          and health windows afresh; 0: none (10000)\n"
           "  --expect-video TEXT     fail (exit 3) unless the video method string holds TEXT\n"
           "  --expect-audio TEXT     the same for audio\n"
           "  --quiet                 only the summary\n"
           "  --log N                 log lines at or above level N to standard output,\n"
           "                          0 for none (6: errors)\n"
           "\n"
           "Exit status: 0 when the server (or --seconds) ended the session, 1 when the\n"
           "connection failed, 2 for a bad command line, 3 when a codec was not as expected.\n";
}
