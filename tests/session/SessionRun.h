// One whole session for the end-to-end tests: the loopback game server on 127.0.0.2 and
// the headless client's session on 127.0.0.1, with every decoded picture judged against
// the one the server coded as it is drawn.
#pragma once

#include "HeadlessSession.h"
#include "LoopbackServer.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

namespace kxtest {

inline constexpr int kSessionWidth = 160;
inline constexpr int kSessionHeight = 120;

struct tSessionSetup {
    std::string video = "lz4"; // a named coder of the loopback server
    std::string audio = "celt";
    unsigned frames = 200;     // the test waits for this many; the server streams on
    unsigned scriptMs = 3000;
    int width = kSessionWidth;
    int height = kSessionHeight;
    unsigned fps = 60;
    double drop = 0.0;
    double reorder = 0.0;
    double inputDrop = 0.0; // of the client's input datagrams, at the server
    unsigned lossFrames = 0; // the media loss stops after this many frames; 0: never
    unsigned diagnosticsMs = 10000;
    bool script = true;
    bool hud = true;
    std::string gameEvent = "{\"event\":\"CHA\",\"score\":60}";
};

class SessionRun {
public:
    static constexpr int kWidth = kSessionWidth;
    static constexpr int kHeight = kSessionHeight;

    explicit SessionRun(const tSessionSetup& setup);
    ~SessionRun();

    // Starts both ends; false when either could not.
    bool Start();
    // Waits until the client drew the setup's frame count (or a later frame) and its
    // script is done, within the deadline.
    bool WaitForFrames(std::chrono::milliseconds deadline);
    // The server ends the session: it stops, closing the client's connection.
    void EndByServer();

    CLoopbackServer& Server() { return *m_server; }
    CHeadlessSession& Client() { return *m_client; }
    const tLoopbackServerOptions& ServerOptions() const { return m_options; }

    // Decoded pictures that were (or were not) the server's picture of their frame, and
    // the highest frame number drawn.
    uint64_t GoodPictures() const { return m_good.load(); }
    uint64_t BadPictures() const { return m_bad.load(); }
    int LastFrame() const { return m_lastFrame.load(); }
    int LastGoodFrame() const { return m_lastGoodFrame.load(); }
    std::string FirstBad();

private:
    // engine thread
    void Judge(const CVideoBuffer& picture, FRAME_TYPE type);

    tSessionSetup m_setup;
    tLoopbackServerOptions m_options;
    std::unique_ptr<CLoopbackServer> m_server;
    std::unique_ptr<CHeadlessSession> m_client;
    std::atomic<uint64_t> m_good{0};
    std::atomic<uint64_t> m_bad{0};
    std::atomic<int> m_lastFrame{0};
    std::atomic<int> m_lastGoodFrame{0};
    std::atomic<bool> m_haveFirstBad{false};
    std::string m_firstBad; // written once by the engine thread before m_haveFirstBad
};

} // namespace kxtest
