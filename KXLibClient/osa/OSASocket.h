// Thin layer over BSD sockets. Sockets are plain descriptors and the layer holds no
// state; select, send and receive are retried when a signal interrupts them.
#pragma once

#include <netdb.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

using osa_socket = int;
constexpr osa_socket OSA_INVALID_SOCKET = -1;

bool osa_network_init();
void osa_network_cleanup();

osa_socket osa_socket_create(int family, int type, int protocol);
int osa_socket_connect(osa_socket s, const sockaddr* address, socklen_t length);
int osa_socket_bind(osa_socket s, const sockaddr* address, socklen_t length);
int osa_socket_listen(osa_socket s, int backlog);
osa_socket osa_socket_accept(osa_socket s, sockaddr* address, socklen_t* length);
// IPv4 TCP addresses only (AI_PASSIVE); the caller frees the list with freeaddrinfo.
int osa_getaddrinfo(const char* host, const char* service, addrinfo** result);
int osa_socket_select(int count, fd_set* readSet, fd_set* writeSet, fd_set* errorSet, timeval* timeout);
ssize_t osa_socket_send(osa_socket s, const void* data, size_t length, int flags);
ssize_t osa_socket_recv(osa_socket s, void* buffer, size_t size, int flags);
// Datagram forms of the two above.
ssize_t osa_socket_sendto(osa_socket s, const void* data, size_t length, int flags, const sockaddr* to,
                          socklen_t toLength);
ssize_t osa_socket_recvfrom(osa_socket s, void* buffer, size_t size, int flags, sockaddr* from,
                            socklen_t* fromLength);
// False without a call when neither side is asked for.
bool osa_shutdown_socket(osa_socket s, bool readSide, bool writeSide);
int osa_close_socket(osa_socket s);

// Options the engine's connections set on their descriptors; each returns true on success.
bool osa_socket_set_nonblocking(osa_socket s, bool nonBlocking);
bool osa_socket_set_nodelay(osa_socket s, bool noDelay);
bool osa_socket_set_reuseaddr(osa_socket s, bool reuse);
bool osa_socket_set_keepalive(osa_socket s, bool keepAlive);
// Asks for these buffer sizes; the kernel may round or clamp them without failing.
bool osa_socket_set_buffer_sizes(osa_socket s, int receiveBytes, int sendBytes);
// The pending error of a non-blocking connect (SO_ERROR); -1 when it cannot be read.
int osa_socket_get_error(osa_socket s);
// Whether the socket has a peer: a non-blocking connect can end without a pending error
// and still not be connected (the connect call itself failed).
bool osa_socket_is_connected(osa_socket s);
// The port the socket is bound to locally; 0 when it has none or it cannot be read.
uint16_t osa_socket_local_port(osa_socket s);
// Numeric host and service texts of an address (NI_NUMERICHOST | NI_NUMERICSERV, plus
// NI_DGRAM for a datagram service); returns getnameinfo's code, 0 on success.
int osa_getnameinfo_numeric(const sockaddr* address, socklen_t length, char* host, size_t hostSize,
                            char* service, size_t serviceSize, bool datagram);
