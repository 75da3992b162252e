/*
 * Helpers shared by the tests: polling for a condition, a directory that deletes itself, IPv4
 * sockets and whole-file reads. The socket functions build on one another: LoopbackAddress
 * supplies the address to bind, BoundPort reads back the port the kernel picked, and the port-pair
 * search probes with BindUdp before offering a candidate to the caller's function. A socket that
 * can't be opened comes back as -1, and the caller closes those it gets.
 */
#include "support/TestSupport.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace kxtest {

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds deadline)
{
    const auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        if (condition())
            return true;
        // One last try, for a condition that came true after the check above; even a zero deadline
        // therefore tests it.
        if (std::chrono::steady_clock::now() >= end)
            return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

TempDir::TempDir()
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/kxtest-XXXXXX";
    // mkdtemp replaces the X's in place, hence the writable string. On failure m_path stays empty
    // and the destructor removes nothing.
    if (char* made = mkdtemp(pattern.data()))
        m_path = made;
}

TempDir::~TempDir()
{
    if (!m_path.empty()) {
        std::error_code ignored;
        // The error_code overload reports failure without throwing, which a destructor must not
        // do.
        std::filesystem::remove_all(m_path, ignored);
    }
}

sockaddr_in LoopbackAddress(const char* dottedAddress, uint16_t port)
{
    sockaddr_in address;
    std::memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    inet_pton(AF_INET, dottedAddress, &address.sin_addr);
    return address;
}

uint16_t BoundPort(int socket)
{
    sockaddr_in address;
    socklen_t length = sizeof address;
    if (getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 0;
    return ntohs(address.sin_port);
}

int ListenTcp(const char* dottedAddress, uint16_t* portOut)
{
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0)
        return -1;
    const int on = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // Port 0 lets the kernel pick a free port, which BoundPort then reads back.
    sockaddr_in address = LoopbackAddress(dottedAddress, 0);
    if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(s, 16) != 0) {
        ::close(s);
        return -1;
    }
    if (portOut)
        *portOut = BoundPort(s);
    return s;
}

int BindUdp(const char* dottedAddress, uint16_t port)
{
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return -1;
    sockaddr_in address = LoopbackAddress(dottedAddress, port);
    if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(s);
        return -1;
    }
    return s;
}

namespace {

// A port P whose pair P, P + 1 was free on both loopback addresses a moment ago; 0 if none.
uint16_t candidateUdpPortPair()
{
    const int first = BindUdp(kClientAddress, 0);
    if (first < 0)
        return 0;
    const uint16_t port = BoundPort(first);
    // 65535 has no successor: adding 1 would wrap to 0, which bind takes as a request for any
    // port.
    bool free = port != 0 && port < 0xFFFF;
    int others[3] = {-1, -1, -1};
    if (free) {
        others[0] = BindUdp(kClientAddress, static_cast<uint16_t>(port + 1));
        others[1] = BindUdp(kServerAddress, port);
        others[2] = BindUdp(kServerAddress, static_cast<uint16_t>(port + 1));
        free = others[0] >= 0 && others[1] >= 0 && others[2] >= 0;
    }
    // The probes are closed so that the caller can bind the pair itself. Another process may take
    // a port in between, which is why WithUdpPortPair tries again.
    for (int s : others)
        if (s >= 0)
            ::close(s);
    ::close(first);
    return free ? port : 0;
}

} // namespace

// Offers up to 64 candidates until open accepts one, so open may run again after returning false.
// Returns the lower port of the pair, or 0 when none was accepted.
uint16_t WithUdpPortPair(const std::function<bool(uint16_t port)>& open)
{
    for (int attempt = 0; attempt < 64; ++attempt) {
        const uint16_t port = candidateUdpPortPair();
        if (port != 0 && open(port))
            return port;
    }
    return 0;
}

std::string ReadFile(const std::string& path)
{
    // A file that can't be opened reads as an empty string, just like an empty file.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace kxtest
