// What a loopback game server is told: where it listens, what it announces, what it
// streams and how, how it mistreats its datagrams, and when it stops. The program reads
// these from its command line; tests fill them in directly.
#pragma once

#include "engine/KXPacket.h"

#include <cstdint>
#include <string>
#include <vector>

struct tLoopbackServerOptions {
    // Listening. Port 0 takes any free port (GetPort says which); an RTP port of 0 takes a
    // free pair for each client, else pairs from this port up, two ports a client.
    std::string address = "127.0.0.2";
    uint16_t port = 0;
    uint16_t rtpPort = 0;

    // The ID packet: the version and player count the server announces. The player count
    // is also the number of player slots.
    tKXLibraryVersion version = KX_LIBRARY_VERSION;
    uint8_t players = 1;
    // INI data: "Controls" for the input setup, "Display" for the video setup's aspect and
    // frame rate, the engine's own sections. Empty: every value takes its default.
    std::string iniFile;

    // Video: the decoder method string the client runs, or empty for no video. The frames
    // are a moving test picture at this rate.
    std::string videoMethod;
    unsigned fps = 60;
    // A key frame every this many frames (0: only the first, and when a client joins).
    unsigned keyInterval = 0;
    // runs, temporal or literals for the lossless coders; moving, the smooth scene a lossy
    // coder suits (the default of the named H.264 coder)
    std::string picture = "temporal";
    // The H.264 coder's bit rate, bits a second.
    unsigned videoBitRate = 8'000'000;
    // Audio: the decoder method string, or empty for none; a tone in blocks of this many
    // sample frames, one packet each.
    std::string audioMethod;
    unsigned audioBlockSamples = 256;
    double toneHz = 440.0;

    // Media packets each client's connection sends by TCP before RTP; -1 keeps media on TCP.
    int tcpPacketThreshold = 0;

    // Shares (0..1) of the media datagrams sent by RTP that are dropped, delayed by
    // delayMs, or held back behind the next one; drawn from a generator seeded with seed.
    double dropShare = 0.0;
    double delayShare = 0.0;
    unsigned delayMs = 40;
    double reorderShare = 0.0;
    uint32_t seed = 1;
    // The shares above hold for this many frames, then the path is clean again (how a
    // connection recovers); 0: for the whole session.
    unsigned lossFrames = 0;
    // Share (0..1) of the client's input datagrams (input and input history by RTP) the
    // server drops as they arrive, from a generator seeded with seed + 1.
    double inputDropShare = 0.0;

    // Save requests are answered as saved, or as failed with this message when it is set.
    std::string saveFailure;

    // HUD items for player 0 (a score and a clock), set up when a client starts and
    // updated every hudInterval frames.
    bool hud = false;
    unsigned hudInterval = 30;
    // A game event (its JSON text) sent to player 0 after this many frames; empty: none.
    std::string gameEvent;
    unsigned gameEventFrame = 60;

    // Limits: the server stops after this long, or once it sent this many frames (0: no
    // limit; the command line wants at least one).
    unsigned seconds = 60;
    unsigned frames = 0;

    // Log lines at or above this level go to standard output (LOG_LEVEL_NONE: none).
    int logLevel = 3;
};

// The decoder method string of a named video coder ("raw", "lz4", "zstd", "zlib", "runs",
// "h264") for pictures of this size, or of an audio coder ("pcm", "celt"); empty for an
// unknown name.
std::string KXLoopbackVideoPreset(const std::string& name, unsigned width, unsigned height);
std::string KXLoopbackAudioPreset(const std::string& name);
// Whether the named video coder gives back exactly the pictures it was sent.
bool KXLoopbackVideoPresetIsLossless(const std::string& name);
// The names, for the help text.
std::vector<std::string> KXLoopbackVideoPresetNames();
std::vector<std::string> KXLoopbackAudioPresetNames();

// Reads the command line. False with a message in error for anything it does not take;
// help is set by --help (the options are then left as they are).
bool KXParseLoopbackOptions(const std::vector<std::string>& arguments, tLoopbackServerOptions& options, bool& help,
                            std::string& error);
std::string KXLoopbackHelpText(const std::string& program);
