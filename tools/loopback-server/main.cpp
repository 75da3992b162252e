// loopback-server: a game server on loopback for the client's own tests and benchmarks.
// See --help.
#include "LoopbackOptions.h"
#include "LoopbackServer.h"

#include "log/KXLog.h"
#include "log/KXLogDestination.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

// Exit status: 0 after help or a run ended by either limit, 1 when the server could not start, 2
// for a bad command line.
int main(int argc, char** argv)
{
    const std::string program = argc > 0 && argv[0] ? argv[0] : "loopback-server";
    std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    tLoopbackServerOptions options;
    bool help = false;
    std::string error;
    if (!KXParseLoopbackOptions(arguments, options, help, error)) {
        std::fprintf(stderr, "%s: %s (see --help)\n", program.c_str(), error.c_str());
        return 2;
    }
    if (help) {
        std::fputs(KXLoopbackHelpText(program).c_str(), stdout);
        return 0;
    }

    KXLogRegisterThread("MainThread");
    std::unique_ptr<KXLogStdoutDestination> log;
    if (options.logLevel > LOG_LEVEL_NONE) {
        log = std::make_unique<KXLogStdoutDestination>(static_cast<KXLogLevel>(options.logLevel), LOG_LEVEL_TRACE, 1);
        KXLogAddDestination(log.get());
    }

    int status = 0;
    {
        // The inner block destroys the server before the log destination is removed, so lines
        // logged while it stops are still written.
        CLoopbackServer server(options);
        if (!server.Start()) {
            std::fprintf(stderr, "%s: could not start (see the log)\n", program.c_str());
            status = 1;
        } else {
            std::printf("listening on %s:%d\n", options.address.c_str(), server.GetPort());
            // Run blocks next, and piped output is buffered; without the flush, a program waiting
            // for the port would not see it.
            std::fflush(stdout);
            const bool framesDone = server.Run();
            // Run has already stopped the server, so the counts are read after the session's end.
            std::printf("%s\n%s", framesDone ? "frame limit reached" : "time limit reached",
                        KXLoopbackStatsText(server.GetStats()).c_str());
        }
    }
    if (log) {
        log->Flush();
        // The log holds a plain pointer, so it must let go before the unique_ptr frees the
        // destination.
        KXLogRemoveDestination(log.get());
    }
    return status;
}
