/*
 * Wraps the system's socket calls on plain descriptors. Calls such as socket, bind and accept pass
 * their result straight through, so a failure shows as -1 with the reason in errno, while the
 * option setters and shutdown reduce it to true or false. Transfers and select are repeated when a
 * signal interrupts them; connect and accept hand that error back to the caller.
 */
#include "osa/OSASocket.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

bool osa_network_init()
{
    // BSD sockets need no process-wide set-up, so this cannot fail and the cleanup has nothing to
    // undo.
    return true;
}

void osa_network_cleanup() {}

osa_socket osa_socket_create(int family, int type, int protocol)
{
    return ::socket(family, type, protocol);
}

int osa_socket_connect(osa_socket s, const sockaddr* address, socklen_t length)
{
    // Not repeated on EINTR: an interrupted connect carries on in the background, and a second
    // call would report that state instead of starting afresh.
    return ::connect(s, address, length);
}

int osa_socket_bind(osa_socket s, const sockaddr* address, socklen_t length)
{
    return ::bind(s, address, length);
}

int osa_socket_listen(osa_socket s, int backlog)
{
    return ::listen(s, backlog);
}

osa_socket osa_socket_accept(osa_socket s, sockaddr* address, socklen_t* length)
{
    return ::accept(s, address, length);
}

int osa_getaddrinfo(const char* host, const char* service, addrinfo** result)
{
    addrinfo hints;
    // getaddrinfo requires the hint fields that are not set below to be zero or null.
    std::memset(&hints, 0, sizeof hints);
    // With a null host this yields the wildcard address, ready for bind, instead of loopback.
    hints.ai_flags = AI_PASSIVE;
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    return ::getaddrinfo(host, service, &hints, result);
}

int osa_socket_select(int count, fd_set* readSet, fd_set* writeSet, fd_set* errorSet, timeval* timeout)
{
    int result;
    do {
        // A failed select leaves the sets as they were, so the retry can pass the same ones again.
        result = ::select(count, readSet, writeSet, errorSet, timeout);
    } while (result < 0 && errno == EINTR);
    return result;
}

ssize_t osa_socket_send(osa_socket s, const void* data, size_t length, int flags)
{
    ssize_t result;
    do {
        // The retry cannot send bytes twice: an interrupt after some were taken returns that short
        // count, and the caller must send the rest.
        result = ::send(s, data, length, flags);
    } while (result < 0 && errno == EINTR);
    return result;
}

ssize_t osa_socket_recv(osa_socket s, void* buffer, size_t size, int flags)
{
    ssize_t result;
    do {
        // A result of 0 on a stream socket means that the peer has finished sending; it is not an
        // error and ends the loop.
        result = ::recv(s, buffer, size, flags);
    } while (result < 0 && errno == EINTR);
    return result;
}

ssize_t osa_socket_sendto(osa_socket s, const void* data, size_t length, int flags, const sockaddr* to,
                          socklen_t toLength)
{
    ssize_t result;
    do {
        result = ::sendto(s, data, length, flags, to, toLength);
    } while (result < 0 && errno == EINTR);
    return result;
}

ssize_t osa_socket_recvfrom(osa_socket s, void* buffer, size_t size, int flags, sockaddr* from,
                            socklen_t* fromLength)
{
    ssize_t result;
    do {
        result = ::recvfrom(s, buffer, size, flags, from, fromLength);
    } while (result < 0 && errno == EINTR);
    return result;
}

bool osa_shutdown_socket(osa_socket s, bool readSide, bool writeSide)
{
    if (!readSide && !writeSide)
        return false;
    // Shutdown ends the chosen directions but keeps the descriptor, which still has to go to
    // osa_close_socket.
    const int how = readSide && writeSide ? SHUT_RDWR : (readSide ? SHUT_RD : SHUT_WR);
    return ::shutdown(s, how) == 0;
}

int osa_close_socket(osa_socket s)
{
    // Not repeated on EINTR: Linux has already released the descriptor, and a second close could
    // hit a new one with the same number.
    return ::close(s);
}

bool osa_socket_set_nonblocking(osa_socket s, bool nonBlocking)
{
    const int flags = ::fcntl(s, F_GETFL, 0);
    if (flags < 0)
        return false;
    // Changes this one bit so that the other status flags survive; the second fcntl is skipped
    // when the mode is already right.
    const int wanted = nonBlocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    return wanted == flags || ::fcntl(s, F_SETFL, wanted) == 0;
}

bool osa_socket_set_nodelay(osa_socket s, bool noDelay)
{
    const int value = noDelay ? 1 : 0;
    return ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &value, sizeof value) == 0;
}

bool osa_socket_set_reuseaddr(osa_socket s, bool reuse)
{
    const int value = reuse ? 1 : 0;
    return ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &value, sizeof value) == 0;
}

int osa_socket_get_error(osa_socket s)
{
    int error = 0;
    socklen_t length = sizeof error;
    // Reading SO_ERROR also clears it, so the caller must keep the result: asking again gives 0
    // unless a new error has come up.
    if (::getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        return -1;
    return error;
}

bool osa_socket_set_keepalive(osa_socket s, bool keepAlive)
{
    const int value = keepAlive ? 1 : 0;
    return ::setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, &value, sizeof value) == 0;
}

bool osa_socket_set_buffer_sizes(osa_socket s, int receiveBytes, int sendBytes)
{
    // A failed first option leaves the second untried; a failed second one leaves the receive size
    // already changed.
    return ::setsockopt(s, SOL_SOCKET, SO_RCVBUF, &receiveBytes, sizeof receiveBytes) == 0 &&
           ::setsockopt(s, SOL_SOCKET, SO_SNDBUF, &sendBytes, sizeof sendBytes) == 0;
}

bool osa_socket_is_connected(osa_socket s)
{
    sockaddr_storage peer;
    socklen_t length = sizeof peer;
    // Only success matters; the address is dropped, and the storage type has room for one of any
    // family.
    return ::getpeername(s, reinterpret_cast<sockaddr*>(&peer), &length) == 0;
}

uint16_t osa_socket_local_port(osa_socket s)
{
    sockaddr_in local;
    socklen_t length = sizeof local;
    // A longer IPv6 address is cut to fit this structure, but its family can still be read and
    // leads to 0.
    if (::getsockname(s, reinterpret_cast<sockaddr*>(&local), &length) != 0 || local.sin_family != AF_INET)
        return 0;
    return ntohs(local.sin_port);
}

int osa_getnameinfo_numeric(const sockaddr* address, socklen_t length, char* host, size_t hostSize,
                            char* service, size_t serviceSize, bool datagram)
{
    // The numeric flags keep this from asking a name server, so it does not wait on the network.
    const int flags = NI_NUMERICHOST | NI_NUMERICSERV | (datagram ? NI_DGRAM : 0);
    return ::getnameinfo(address, length, host, static_cast<socklen_t>(hostSize), service,
                         static_cast<socklen_t>(serviceSize), flags);
}
