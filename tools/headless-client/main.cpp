// headless-client: one game session with no window. See --help.
#include "HeadlessOptions.h"
#include "HeadlessSession.h"

#include "log/KXLog.h"
#include "log/KXLogDestination.h"

#include <cstdio>
#include <memory>

// Exits with 2 for a bad command line, 0 after the help text, and otherwise with the session's
// status: Run's own result, or 1 or 2 when Start fails.
int main(int argc, char** argv)
{
    const std::string program = argc > 0 && argv[0] ? argv[0] : "headless-client";
    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    tHeadlessCommandLine options;
    std::string error;
    if (!KXParseHeadlessOptions(arguments, options, error)) {
        std::fprintf(stderr, "%s: %s (see --help)\n", program.c_str(), error.c_str());
        return 2;
    }
    if (options.help) {
        std::fputs(KXHeadlessHelpText(program).c_str(), stdout);
        return 0;
    }

    KXLogRegisterThread("MainThread");
    std::unique_ptr<KXLogStdoutDestination> log;
    if (options.logLevel > LOG_LEVEL_NONE) {
        log = std::make_unique<KXLogStdoutDestination>(static_cast<KXLogLevel>(options.logLevel), LOG_LEVEL_TRACE, 1);
        KXLogAddDestination(log.get());
    }
    // The inner block destroys the session before the log is flushed and removed, so lines logged
    // during its teardown still have a destination.
    int status = 0;
    {
        CHeadlessSession session(options.session);
        if (!session.Start(error)) {
            std::fprintf(stderr, "%s: %s\n", program.c_str(), error.c_str());
            // The status hangs on the wording of Start's message: any text containing "address"
            // counts as a usage error.
            status = error.find("address") != std::string::npos ? 2 : 1;
        } else {
            status = session.Run(stdout);
            if (status == 1)
                std::fprintf(stderr, "%s: could not connect to %s\n", program.c_str(), options.session.server.c_str());
            else if (status == 3)
                std::fprintf(stderr, "%s: the session's codecs were not the ones expected\n", program.c_str());
        }
    }
    // The log was registered by raw pointer, so it must be removed before the unique_ptr frees it.
    if (log) {
        log->Flush();
        KXLogRemoveDestination(log.get());
    }
    return status;
}
