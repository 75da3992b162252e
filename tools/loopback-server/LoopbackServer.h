// A loopback game server: the listener and the server edition of the engine, started and
// stopped together. Tests and benchmarks link it (kx_loopback_server); the program
// loopback-server wraps it.
#pragma once

#include "LoopbackEngine.h"
#include "LoopbackOptions.h"

#include "engine/KXConnection.h"

#include <cstdint>
#include <memory>

class CLoopbackServer {
public:
    explicit CLoopbackServer(const tLoopbackServerOptions& options);
    ~CLoopbackServer();
    CLoopbackServer(const CLoopbackServer&) = delete;
    CLoopbackServer& operator=(const CLoopbackServer&) = delete;

    // Starts the engine and the listener, and waits (up to 5 s) until it listens. False
    // (logged) when either cannot start.
    bool Start();
    // The TCP port clients connect to, once started.
    uint16_t GetPort() const;
    // Blocks until the frame limit is reached or the time limit passes (the options'),
    // then stops. True when the frame limit ended it.
    bool Run();
    // Stops listening, then the engine, its sessions and connections. Idempotent; not
    // from one of the server's own threads.
    void Stop();

    tLoopbackServerStats GetStats() const { return m_engine.GetStats(); }
    CLoopbackEngine& Engine() { return m_engine; }

private:
    const tLoopbackServerOptions m_options;
    CLoopbackEngine m_engine;
    CKXConnection m_listener;
    bool m_started = false;
    bool m_stopped = false;
};

// Lines of the counts, for the program's end of run.
std::string KXLoopbackStatsText(const tLoopbackServerStats& stats);
