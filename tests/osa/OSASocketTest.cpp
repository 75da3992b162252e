/*
 * Tests the socket wrappers over real loopback TCP connections. TcpPair builds a connected client
 * and server through the wrappers, and the tests send, receive, shut down and switch modes on it.
 * Two tests block a reader thread and send it signals, to check that select and recv carry on
 * waiting instead of reporting the interruption. They share one signal counter, which has to be
 * set to zero before each use. The last test covers address lookup.
 */
#include "osa/OSASocket.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

namespace {

std::atomic<int> g_interrupts{0};
void countInterrupt(int)
{
    g_interrupts.fetch_add(1);
}

// A connected loopback pair made through the wrappers under test.
struct TcpPair {
    osa_socket client = OSA_INVALID_SOCKET;
    osa_socket server = OSA_INVALID_SOCKET;
    // Failures are recorded with EXPECT because ASSERT returns from the function, which a
    // constructor does not allow. A socket that was not made stays negative, and the destructor
    // then skips it.
    TcpPair()
    {
        osa_socket listener = osa_socket_create(AF_INET, SOCK_STREAM, 0);
        EXPECT_GE(listener, 0);
        EXPECT_TRUE(osa_socket_set_reuseaddr(listener, true));
        // Port 0 lets the system pick a free port, which BoundPort reads back for the client.
        sockaddr_in address = kxtest::LoopbackAddress(kxtest::kServerAddress, 0);
        EXPECT_EQ(osa_socket_bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(osa_socket_listen(listener, 4), 0);
        const uint16_t port = kxtest::BoundPort(listener);

        client = osa_socket_create(AF_INET, SOCK_STREAM, 0);
        sockaddr_in target = kxtest::LoopbackAddress(kxtest::kServerAddress, port);
        // One thread can connect and then accept, since the system completes the connection while
        // it waits in the listener's queue.
        EXPECT_EQ(osa_socket_connect(client, reinterpret_cast<sockaddr*>(&target), sizeof target), 0);
        sockaddr_in peer{};
        socklen_t peerLength = sizeof peer;
        server = osa_socket_accept(listener, reinterpret_cast<sockaddr*>(&peer), &peerLength);
        EXPECT_GE(server, 0);
        EXPECT_EQ(peer.sin_family, AF_INET);
        // The accepted connection does not depend on the listener, so that can go at once.
        osa_close_socket(listener);
    }
    ~TcpPair()
    {
        if (client >= 0)
            osa_close_socket(client);
        if (server >= 0)
            osa_close_socket(server);
    }
};

// Installs a handler for SIGUSR1 without SA_RESTART, so a blocked call really fails with EINTR.
struct InterruptHandler {
    // The handler that was in place before, put back by the destructor so that later tests see the
    // usual behaviour.
    struct sigaction previous {};
    InterruptHandler()
    {
        struct sigaction action {};
        action.sa_handler = countInterrupt;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        sigaction(SIGUSR1, &action, &previous);
    }
    ~InterruptHandler() { sigaction(SIGUSR1, &previous, nullptr); }
};

TEST(Socket, LoopbackPairCarriesBytesBothWays)
{
    ASSERT_TRUE(osa_network_init());
    TcpPair pair;
    ASSERT_GE(pair.client, 0);
    EXPECT_TRUE(osa_socket_set_nodelay(pair.client, true));

    const char hello[] = "hello";
    EXPECT_EQ(osa_socket_send(pair.client, hello, 5, 0), 5);
    char buffer[16] = {};
    // MSG_WAITALL holds the call until all 5 bytes have arrived. The buffer starts zeroed, so it
    // can be compared as a string afterwards.
    EXPECT_EQ(osa_socket_recv(pair.server, buffer, 5, MSG_WAITALL), 5);
    EXPECT_STREQ(buffer, "hello");

    EXPECT_EQ(osa_socket_send(pair.server, "ok", 2, 0), 2);
    EXPECT_EQ(osa_socket_recv(pair.client, buffer, 2, 0), 2);
    EXPECT_EQ(std::memcmp(buffer, "ok", 2), 0);

    // The peer's close reads as 0.
    EXPECT_TRUE(osa_shutdown_socket(pair.server, false, true));
    EXPECT_EQ(osa_socket_recv(pair.client, buffer, sizeof buffer, 0), 0);
    osa_network_cleanup();
}

TEST(Socket, ShutdownWithNeitherSideLeavesSocketOpen)
{
    TcpPair pair;
    EXPECT_FALSE(osa_shutdown_socket(pair.client, false, false));
    // The refused shutdown must leave the connection usable, so one byte is sent through it.
    EXPECT_EQ(osa_socket_send(pair.client, "x", 1, 0), 1);
    char c = 0;
    EXPECT_EQ(osa_socket_recv(pair.server, &c, 1, 0), 1);
    EXPECT_EQ(c, 'x');
    EXPECT_TRUE(osa_shutdown_socket(pair.client, true, true));
}

TEST(Socket, RecvAndSelectRetryAfterSignal)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer defers signals until select returns";
#endif
    InterruptHandler handler;
    TcpPair pair;
    g_interrupts = 0;

    std::atomic<bool> entered{false};
    // -2 stands for "has not returned yet": the calls give -1 on failure and 0 or more otherwise.
    std::atomic<ssize_t> received{-2};
    std::atomic<int> selected{-2};
    char buffer[8] = {};
    std::thread reader([&] {
        entered = true;
        fd_set readSet;
        FD_ZERO(&readSet);
        FD_SET(pair.server, &readSet);
        // Gives select an end if no data comes; a timeout would return 0 and not the 1 expected
        // below.
        timeval timeout{10, 0};
        // The first argument is the highest descriptor in the set plus one.
        selected = osa_socket_select(pair.server + 1, &readSet, nullptr, nullptr, &timeout);
        received = osa_socket_recv(pair.server, buffer, 3, 0);
    });
    ASSERT_TRUE(kxtest::WaitUntil([&] { return entered.load(); }));

    // Interrupt the blocked select until a signal is seen to land; each one must be
    // absorbed by the retry rather than reported.
    const bool interrupted = kxtest::WaitUntil([&] {
        // Aimed at the reader thread, as a signal sent to the whole process could be handled by
        // another one. Each pass sends one more, and the handler counts those that arrive, because
        // signals still pending are merged.
        pthread_kill(reader.native_handle(), SIGUSR1);
        return g_interrupts.load() >= 3;
    });
    EXPECT_TRUE(interrupted);
    EXPECT_EQ(selected.load(), -2) << "select returned early on a signal";
    EXPECT_EQ(osa_socket_send(pair.client, "abc", 3, 0), 3);
    // The join comes before the buffer is read, since the reader writes to it without a lock.
    reader.join();
    EXPECT_EQ(selected.load(), 1);
    EXPECT_EQ(received.load(), 3);
    EXPECT_STREQ(buffer, "abc");
}

TEST(Socket, BlockedRecvRetriesAfterSignal)
{
    InterruptHandler handler;
    TcpPair pair;
    g_interrupts = 0;
    std::atomic<ssize_t> received{-2};
    char buffer[8] = {};
    std::thread reader([&] { received = osa_socket_recv(pair.server, buffer, 2, 0); });
    const bool interrupted = kxtest::WaitUntil([&] {
        pthread_kill(reader.native_handle(), SIGUSR1);
        return g_interrupts.load() >= 3;
    });
    EXPECT_TRUE(interrupted);
    // Still -2 after three signals, so recv has not returned; the two bytes sent next are what
    // completes it.
    EXPECT_EQ(received.load(), -2) << "recv reported the interruption";
    EXPECT_EQ(osa_socket_send(pair.client, "hi", 2, 0), 2);
    reader.join();
    EXPECT_EQ(received.load(), 2);
    EXPECT_STREQ(buffer, "hi");
}

TEST(Socket, NonBlockingRecvReportsWouldBlock)
{
    TcpPair pair;
    ASSERT_TRUE(osa_socket_set_nonblocking(pair.server, true));
    char c;
    // Cleared first so that the value checked below was set by this recv.
    errno = 0;
    EXPECT_EQ(osa_socket_recv(pair.server, &c, 1, 0), -1);
    EXPECT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK);
    // Would-block is the result of one call and leaves no pending error on the socket.
    EXPECT_EQ(osa_socket_get_error(pair.server), 0);
    ASSERT_TRUE(osa_socket_set_nonblocking(pair.server, false));
}

TEST(Socket, GetaddrinfoGivesOnlyIpv4Stream)
{
    addrinfo* list = nullptr;
    ASSERT_EQ(osa_getaddrinfo("localhost", "80", &list), 0);
    int count = 0;
    for (addrinfo* ai = list; ai; ai = ai->ai_next, ++count) {
        EXPECT_EQ(ai->ai_family, AF_INET);
        EXPECT_EQ(ai->ai_socktype, SOCK_STREAM);
        EXPECT_EQ(ai->ai_protocol, IPPROTO_TCP);
    }
    // Without this an empty list would pass, as the loop would check nothing.
    EXPECT_GT(count, 0);
    freeaddrinfo(list);

    ASSERT_EQ(osa_getaddrinfo(nullptr, "0", &list), 0); // passive: the wildcard address
    // With no host name the lookup is meant for a server, and INADDR_ANY lets it bind on every
    // local address.
    EXPECT_EQ(reinterpret_cast<sockaddr_in*>(list->ai_addr)->sin_addr.s_addr, htonl(INADDR_ANY));
    freeaddrinfo(list);
}

} // namespace
