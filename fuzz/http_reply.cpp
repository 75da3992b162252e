// A reply's header block as a server can send it, handed over in chunks of any size
// (libcurl gives whole lines, a broken peer need not), then its body as a game-server
// reply and the URL forms the session takes a Host header from.
#include "osa/HttpHeaderLine.h"
#include "osa/NetworkRequests.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const size_t chunk = 1 + data[0] % 64;
    const std::string input(reinterpret_cast<const char*>(data + 1), size - 1);

    std::string pending, line;
    for (size_t at = 0; at < input.size(); at += chunk) {
        pending.append(input, at, chunk);
        while (TakeHttpHeaderLine(pending, line)) {
            if (line.find('\n') != std::string::npos)
                __builtin_trap();
            const tHttpHeaderLine parsed = ParseHttpHeaderLine(line);
            if (parsed.status < 0 || parsed.status > 999)
                __builtin_trap();
            if (parsed.kind == eHttpHeaderLine::HEADER && HttpHeaderNameIs(parsed.name, "Content-Length"))
                (void)ParseHttpContentLength(parsed.value);
        }
    }
    const std::string host = HostOfURL(input);
    if (host.size() > input.size())
        __builtin_trap();

    vl::net::tGameServerReply reply;
    (void)vl::net::ParseGameServerReply(input, reply);
    return 0;
}
