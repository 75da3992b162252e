/*
 * Runs one TCP connection as a state machine on its own thread: connecting out, listening for
 * peers or taking over an accepted socket, then moving framed packets both ways until the link
 * ends. Senders on other threads meet the network thread at the locked transmit queues, and each
 * append wakes its socket wait. Each pass of the thread loop runs one step, which does a bounded
 * amount of work, may change the state and returns the pause before the next. Set-up must precede
 * the thread's start, and the owner may touch the socket only after the thread has been joined.
 */
#include "engine/KXConnection.h"

#include "log/KXLog.h"

#include <netinet/in.h>

#include <cassert>
#include <cerrno>
#include <cstring>
#include <new>

namespace {

constexpr int kSocketBufferBytes = 0x1FFFF;
constexpr int kListenBacklog = 128;
// Packets completed per direction in one active step, so neither direction starves the other.
constexpr int kPacketsPerStep = 5;

// Pauses between steps and socket wait time-outs, in ms.
constexpr uint32_t kActiveWaitMs = 32;
// The wait steps block at most this long per pass. A wake ends the wait early, so the values bound
// only how late a change is seen if no wake descriptor exists.
constexpr uint32_t kConnectWaitMs = 1009;
constexpr uint32_t kListenWaitMs = 1009;
// The pauses from here on are returned by steps and slept on m_wakeEvent in the thread loop, so
// StopThread can cut them short.
constexpr uint32_t kCreateRetryPauseMs = 1021;
constexpr uint32_t kListenRetryPauseMs = 1013;
constexpr uint32_t kReconnectPauseMs = 497;

// Reads at most `most` characters, so a longer or unterminated text is never scanned past the
// limit. With a limit of 15, a service text of 20 characters keeps its first 15.
std::string cut(const char* text, size_t most)
{
    if (!text)
        return {};
    return std::string(text, strnlen(text, most));
}

} // namespace

std::unique_ptr<CQueuedPacket> CQueuedPacket::Create(size_t size)
{
    // Size() is an int, so a larger block could not report its length. Zero is refused because
    // TransmitData treats an empty send as an error.
    if (size == 0 || size > static_cast<size_t>(INT32_MAX))
        return nullptr;
    // The bytes start uninitialised; TransmitPackets must fill the whole block before queueing it.
    std::unique_ptr<uint8_t[]> data(new (std::nothrow) uint8_t[size]);
    if (!data)
        return nullptr;
    return std::unique_ptr<CQueuedPacket>(new (std::nothrow) CQueuedPacket(static_cast<int>(size), std::move(data)));
}

// The result is remembered for two uses: Open refuses to start without it, and the destructor
// calls cleanup only for an initialisation that succeeded.
CKXConnection::CKXConnection() : m_networkInitialised(osa_network_init()) {}

CKXConnection::~CKXConnection()
{
    // The join comes first because the thread uses the socket, the queues and the waiter until its
    // function returns. On the network thread StopThread would return without joining, leaving the
    // thread running on a destroyed object.
    StopThread();
    // Also when the owner never called Close: the descriptor is ours alone.
    CloseNetworkSocket();
    if (m_networkInitialised)
        osa_network_cleanup();
}

void CKXConnection::SetupConnection(int type, int protocol, const char* host, const char* service)
{
    // Copies first: a text may be this connection's own host or service.
    std::string hostText = cut(host, KX_MAX_HOST_TEXT);
    std::string serviceText = cut(service, KX_MAX_SERVICE_TEXT);
    // Plain strings without a lock: the network thread reads them when it creates a socket, so
    // they must not change while it runs.
    m_host = std::move(hostText);
    m_service = std::move(serviceText);
    m_type = type;
    m_protocol = protocol;
}

bool CKXConnection::Open()
{
    if (!m_networkInitialised)
        return false;
    return StartThread();
}

bool CKXConnection::StartThread()
{
    // Still true for a thread that was asked to stop from its own callback but has not finished
    // yet, so an immediate restart from there is refused.
    if (m_threadRunning.load()) {
        KXLogLine(LOG_LEVEL_ERROR, "KXConnection::StartThread() the network thread runs already");
        return false;
    }
    COSAThread::StopThread(m_thread); // joins a thread that ended by itself
    // Cleared only after the join above. Clearing it earlier could make a thread that is just
    // ending carry on with its loop.
    m_stop = false;
    while (m_wakeEvent.WaitEvent(0)) {
        // a stop request left over from an earlier run
    }
    if (!m_waiter.CanWake())
        KXLogLine(LOG_LEVEL_WARNING, "KXConnection::StartThread() no wake descriptor: queued packets wait for the "
                                     "socket time-out");
    m_thread.SetPriority(COSAThread::PRIORITY_HIGH);
    // Set before the thread exists. Were it set afterwards, a thread that ended at once would
    // write false first and this line would then mark it as running for good.
    m_threadRunning = true;
    if (!m_thread.CreateThread(&CKXConnection::NetworkThreadEntry, this, "CKXConnection")) {
        m_threadRunning = false;
        KXLogLine(LOG_LEVEL_ERROR, "KXConnection::StartThread() could not create the network thread");
        return false;
    }
    return true;
}

void CKXConnection::StopThread()
{
    // The flag goes up before both signals, so a thread woken by either finds it set. Two signals
    // are needed because the thread may be sleeping between steps on m_wakeEvent or blocked on the
    // socket in m_waiter.
    m_stop = true;
    m_wakeEvent.SetEvent();
    m_waiter.Wake();
    if (OnNetworkThread())
        return; // the thread ends once the callback returns; joining here would wait for ourselves
    COSAThread::StopThread(m_thread);
}

void CKXConnection::Close()
{
    // Called from a callback, this only requests the stop and leaves the socket open, since the
    // current step may still use it. The descriptor is then closed by a later Close from another
    // thread or by the destructor.
    StopThread();
    if (!OnNetworkThread())
        CloseNetworkSocket();
}

void CKXConnection::CloseNetworkSocket()
{
    // Makes repeated calls harmless: StepDisconnect, Close and the destructor may each get here
    // for the same connection.
    if (m_socket == OSA_INVALID_SOCKET)
        return;
    osa_shutdown_socket(m_socket, false, true);
    osa_close_socket(m_socket);
    m_socket = OSA_INVALID_SOCKET;
}

bool CKXConnection::OnNetworkThread() const
{
    // The running flag is checked too, because the system may reuse the id of a thread that has
    // ended.
    return m_threadRunning.load() && m_networkThreadId.load() == std::this_thread::get_id();
}

bool CKXConnection::TransmitPacket(int queue, const tKXNetHeader& header, KXPayload payload)
{
    // `one` lives on the stack, which is enough because TransmitPackets copies header and payload
    // before it returns.
    const PacketDetails one{&header, payload};
    return TransmitPackets(queue, std::span<const PacketDetails>(&one, 1));
}

// Checks the whole list before copying anything, so one bad packet rejects all of them. The
// packets then share one block, which keeps packets from other queues from getting between them
// and makes the block count as one in the queue size and in kPacketsPerStep. True means queued,
// not sent; the connection need not be active yet.
bool CKXConnection::TransmitPackets(int queue, std::span<const PacketDetails> packets)
{
    if (queue < 0 || queue >= KX_TRANSMIT_QUEUES) {
        KXLogLine(LOG_LEVEL_ERROR, "KXConnection::TransmitPacket() no transmit queue %d, packet dropped", queue);
        return false;
    }
    size_t total = 0;
    for (const PacketDetails& packet : packets) {
        if (!packet.header || packet.header->length != packet.payload.size() ||
            (!packet.payload.empty() && !packet.payload.data())) {
            KXLogLine(LOG_LEVEL_ERROR, "KXConnection::TransmitPacket() payload does not match its header, dropped");
            return false;
        }
        // The peer ends the connection on a longer payload, so it must never leave.
        if (!KXTcpPayloadLengthAcceptable(packet.header->length)) {
            KXLogLine(LOG_LEVEL_ERROR, "KXConnection::TransmitPacket() %s payload of %u bytes is over %u, dropped",
                      KXPacketTypeName(packet.header->type), packet.header->length, KX_TCP_MAX_PAYLOAD);
            return false;
        }
        // Two packets with payloads of 10 and 0 bytes need two headers plus 10 bytes.
        total += KX_NET_HEADER_SIZE + packet.payload.size();
    }
    // Each packet adds at least its header, so a zero total means the list was empty.
    if (total == 0)
        return false;

    std::unique_ptr<CQueuedPacket> block = CQueuedPacket::Create(total);
    if (!block) {
        KXLogLine(LOG_LEVEL_ERROR, "KXConnection::TransmitPacket() Allocate data failed");
        return false;
    }
    ByteWriter writer(block->Data(), static_cast<size_t>(block->Size()));
    for (const PacketDetails& packet : packets) {
        KXWriteNetHeader(writer, *packet.header);
        writer.bytes(packet.payload.data(), packet.payload.size());
    }
    assert(writer.ok() && writer.size() == total);
    return AppendPacket(queue, std::move(block));
}

// Takes ownership of the block. The queue index must already be in range, as TransmitPackets
// checks. The lock is released before the wake so that the network thread does not wake up only to
// wait for it.
bool CKXConnection::AppendPacket(int queue, std::unique_ptr<CQueuedPacket> packet)
{
    {
        CritSectScope hold(m_transmitLock);
        m_queues[queue].push_back(std::move(packet));
    }
    // Without this the packet would wait for the end of the network thread's socket wait.
    m_waiter.Wake();
    return true;
}

int CKXConnection::GetSizeOfTransmitQue(int queue)
{
    if (queue < 0 || queue >= KX_TRANSMIT_QUEUES)
        return 0;
    CritSectScope hold(m_transmitLock);
    return static_cast<int>(m_queues[queue].size());
}

// Moves the front of the highest non-empty queue into m_current, and leaves m_current as it is
// when all are empty, so callers come here only once it is null. With three blocks in queue 0 and
// one in queue 2, the one from queue 2 goes first. A steady flow in a higher queue therefore holds
// back the lower ones.
void CKXConnection::GetNextTransmitPacket()
{
    m_currentSent = 0;
    for (int queue = KX_TRANSMIT_QUEUES - 1; queue >= 0; --queue) {
        if (!m_queues[queue].empty()) {
            m_current = std::move(m_queues[queue].front());
            m_queues[queue].pop_front();
            return;
        }
    }
}

const char* CKXConnection::TypeLetter() const
{
    switch (m_type) {
    case KX_CONN_LISTEN:
        return "L";
    case KX_CONN_OUT:
        return "O";
    case KX_CONN_IN:
        return "I";
    default:
        return "?";
    }
}

// Stops at the first option that fails. The steps rely on the non-blocking mode: without it a
// connect, send or receive could hold the thread where no wake reaches it. Address reuse is for
// listeners and has to be set before the bind.
bool CKXConnection::SetSocketOptions(osa_socket s, bool listening)
{
    return osa_socket_set_buffer_sizes(s, kSocketBufferBytes, kSocketBufferBytes) &&
           osa_socket_set_keepalive(s, true) && osa_socket_set_nodelay(s, true) &&
           (!listening || osa_socket_set_reuseaddr(s, true)) && osa_socket_set_nonblocking(s, true);
}

// True means that a socket exists and an attempt was made, not that the peer answered;
// StepConnecting finds out the result. The address list is freed on every path, and m_socket is
// assigned only once nothing more can fail.
bool CKXConnection::CreateOutSocket(const char* host, const char* service, int protocol)
{
    if (!host || !*host || !service || !*service || protocol != KX_PROTOCOL_STREAM) {
        KXLogLine(LOG_LEVEL_CRITICAL, "KXConnection::CreateOutSocket() bad parameters");
        return false;
    }
    addrinfo* addresses = nullptr;
    const int lookup = osa_getaddrinfo(host, service, &addresses);
    if (lookup != 0 || !addresses) {
        KXLogLine(LOG_LEVEL_WARNING, "KXConnection::CreateOutSocket() osa_getaddrinfo() failed: %s",
                  gai_strerror(lookup));
        if (addresses)
            freeaddrinfo(addresses);
        return false;
    }
    const osa_socket s = osa_socket_create(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == OSA_INVALID_SOCKET) {
        KXLogLine(LOG_LEVEL_WARNING, "KXConnection::CreateOutSocket() osa_socket_create() failed: %d", errno);
        freeaddrinfo(addresses);
        return false;
    }
    if (!SetSocketOptions(s, false)) {
        KXLogLine(LOG_LEVEL_WARNING, "KXConnection::CreateOutSocket() SetSocketOptions() failed: %d", errno);
        osa_close_socket(s);
        freeaddrinfo(addresses);
        return false;
    }
    m_connectError = 0;
    if (osa_socket_connect(s, addresses->ai_addr, addresses->ai_addrlen) != 0 && errno != EINPROGRESS &&
        errno != EWOULDBLOCK) {
        // The connecting state's wait decides; this error is kept for it, since a socket
        // whose connect failed at once has no pending error to read back.
        m_connectError = errno;
        KXLogLine(LOG_LEVEL_WARNING, "KXConnection::CreateOutSocket() osa_socket_connect() failed");
    }
    freeaddrinfo(addresses);
    m_socket = s;
    // Read back from the socket, because the system picks the local port of an outgoing
    // connection.
    m_localPort = osa_socket_local_port(s);
    return true;
}

bool CKXConnection::CreateListenSocket(const char* service)
{
    addrinfo* addresses = nullptr;
    const char* bindHost = m_host.empty() ? nullptr : m_host.c_str();
    if (osa_getaddrinfo(bindHost, service, &addresses) != 0 || !addresses) {
        KXLogLine(LOG_LEVEL_WARNING, "KXConnection::CreateListenSocket() getaddrinfo() failed");
        if (addresses)
            freeaddrinfo(addresses);
        return false;
    }
    // Family, type and protocol come from the lookup result, so the socket matches the address it
    // is bound to. Only the first address found is used.
    const osa_socket s = osa_socket_create(addresses->ai_family, addresses->ai_socktype, addresses->ai_protocol);
    bool good = false;
    if (s == OSA_INVALID_SOCKET)
        KXLogLine(LOG_LEVEL_WARNING, "KXConnection::CreateListenSocket() osa_create_socket() failed");
    else if (!SetSocketOptions(s, true))
        KXLogLine(LOG_LEVEL_WARNING, "KXConnection::CreateListenSocket() SetSocketOptions() failed");
    else if (osa_socket_bind(s, addresses->ai_addr, addresses->ai_addrlen) != 0)
        KXLogLine(LOG_LEVEL_WARNING, "KXConnection::CreateListenSocket() osa_socket_bind() failed");
    else if (osa_socket_listen(s, kListenBacklog) != 0)
        KXLogLine(LOG_LEVEL_WARNING, "KXConnection::CreateListenSocket() osa_socket_listen() failed");
    else
        good = true;
    freeaddrinfo(addresses);
    // Every failure ends here, so a half-prepared socket is closed and m_socket keeps its old
    // value.
    if (!good) {
        if (s != OSA_INVALID_SOCKET)
            osa_close_socket(s);
        return false;
    }
    m_socket = s;
    m_localPort = osa_socket_local_port(s);
    return true;
}

std::unique_ptr<CKXConnection> CKXConnection::CreateFromSocket(osa_socket s, const sockaddr* peer,
                                                               socklen_t peerLength)
{
    std::unique_ptr<CKXConnection> connection(new (std::nothrow) CKXConnection());
    if (!connection)
        return nullptr;
    // The new object does not hold the descriptor yet, so returning null here destroys the object
    // without closing it. StepListening relies on this and closes the descriptor itself.
    if (!connection->SetSocketOptions(s, false)) {
        KXLogLine(LOG_LEVEL_WARNING, "KXConnection::CreateFromSocket() SetSocketOptions() failed");
        return nullptr;
    }
    char host[NI_MAXHOST] = "";
    char service[NI_MAXSERV] = "";
    // A failed conversion is only logged: both buffers start empty, and the connection works
    // without a name for its peer.
    if (osa_getnameinfo_numeric(peer, peerLength, host, sizeof host, service, sizeof service,
                                m_protocol == KX_PROTOCOL_DATAGRAM) != 0)
        KXLogLine(LOG_LEVEL_WARNING, "KXConnection::CreateFromSocket() the peer's address has no numeric form");
    connection->SetupConnection(KX_CONN_IN, m_protocol, host, service);
    connection->m_socket = s;
    connection->m_localPort = osa_socket_local_port(s);
    return connection;
}

// A failed wait comes back with all bits set, so callers must test KXSOCK_EXCEPTION before the
// other two or they would act on a broken socket.
int CKXConnection::TestSocketState(osa_socket s, bool read, bool write, bool exception, uint32_t timeoutMs)
{
    const int result = m_waiter.Wait(s, read, write, exception, timeoutMs);
    if (result == COSASocketWaiter::FAILED)
        KXLogLine(LOG_LEVEL_WARNING, "KXConnection::TestSocketState() osa_socket_select() failed");
    return result;
}

// Swaps the meaning of zero: recv() returns 0 when the peer has closed, which becomes -1 here,
// while a socket with nothing to read becomes 0. The size must not be zero, since recv() would
// then also return 0 and look like a closed peer.
int CKXConnection::ReceiveData(void* buffer, size_t size)
{
    const ssize_t got = osa_socket_recv(m_socket, buffer, size, 0);
    if (got > 0)
        return static_cast<int>(got);
    if (got == 0) {
        KXLogLine(LOG_LEVEL_IMPORTANT, "CKXConnection::ReceiveData(): socket disconnected");
        KXLogLine(LOG_LEVEL_IMPORTANT, "%d:%s:%s", __LINE__, TypeLetter(), "peer closed");
        return -1;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK)
        return 0;
    KXLogLine(LOG_LEVEL_WARNING, "CKXConnection::ReceiveData(): osa_socket_recv() error was %d", errno);
    KXLogLine(LOG_LEVEL_IMPORTANT, "%d:%s:%s", __LINE__, TypeLetter(), "recv failed");
    return -1;
}

int CKXConnection::TransmitData(const void* data, size_t size)
{
    if (size == 0) {
        KXLogLine(LOG_LEVEL_IMPORTANT, "%d:%s:%s", __LINE__, TypeLetter(), "send of 0 bytes");
        return -1;
    }
    // MSG_NOSIGNAL: a peer that went away fails the send; it never raises SIGPIPE.
    const ssize_t sent = osa_socket_send(m_socket, data, size, MSG_NOSIGNAL);
    if (sent >= 0)
        return static_cast<int>(sent);
    if (errno == EAGAIN || errno == EWOULDBLOCK)
        return 0;
    KXLogLine(LOG_LEVEL_WARNING, "CKXConnection::TransmitData(): osa_socket_send() error was %d", errno);
    KXLogLine(LOG_LEVEL_IMPORTANT, "%d:%s:%s", __LINE__, TypeLetter(), "send failed");
    return -1;
}

void CKXConnection::NetworkThreadEntry(void* self)
{
    static_cast<CKXConnection*>(self)->NetworkThreadProc();
}

void CKXConnection::NetworkThreadProc()
{
    m_networkThreadId = std::this_thread::get_id();
    KXLogRegisterThread("CKXConnection");
    KXLogLine(LOG_THREAD_LIFETIME, "NetworkThreadProc: Start");
    while (!m_stop) {
        const uint32_t pause = RunStep();
        // The stop flag is tested again because a step or one of its callbacks may have set it,
        // and the pause would only delay the end.
        if (pause != 0 && !m_stop) {
            if (m_timeProvider)
                m_timeProvider->AboutToWait(pause);
            m_wakeEvent.WaitEvent(pause);
        }
        COSAThread::BlockIfFrozen();
    }
    KXLogLine(LOG_THREAD_LIFETIME, "NetworkThreadProc: End");
    // The id is cleared before the running flag drops, and no step runs after this point.
    m_networkThreadId = std::thread::id();
    m_threadRunning = false;
}

uint32_t CKXConnection::RunStep()
{
    switch (m_state.load()) {
    case STATE_INITIAL:
        return StepInitial();
    case STATE_LISTENING:
        return StepListening();
    case STATE_CONNECTING:
        return StepConnecting();
    case STATE_ACTIVE:
        return StepActive();
    case STATE_DISCONNECT:
        return StepDisconnect();
    default:
        return 1;
    }
}

uint32_t CKXConnection::StepInitial()
{
    switch (m_type) {
    // The socket was connected when it was accepted, so this type skips the connecting state and
    // no OnConnectionResult call is made for it.
    case KX_CONN_IN:
        m_framer.Reset();
        KXLogLine(LOG_LEVEL_INFO, "KXConnection::NetworkThreadProc() KX_CONN_IN Now STATE_ACTIVE");
        m_state = STATE_ACTIVE;
        return 0;
    case KX_CONN_OUT:
        if (CreateOutSocket(m_host.c_str(), m_service.c_str(), m_protocol)) {
            KXLogLine(LOG_LEVEL_INFO, "KXConnection::NetworkThreadProc() KX_CONN_OUT Now STATE_CONNECTING");
            m_state = STATE_CONNECTING;
            return 1;
        }
        KXLogLine(LOG_LEVEL_WARNING, "KXConnection::NetworkThreadProc() CreateOutSocket() failed");
        // Without a status sink the attempt is repeated after 1021 ms. With one, its answer
        // decides, and m_retry plays no part here.
        if (!m_status || m_status->OnConnectionResult(this, false))
            return kCreateRetryPauseMs;
        KXLogLine(LOG_LEVEL_IMPORTANT, "KXConnection::NetworkThreadProc() Retry not set, so aborting");
        m_stop = true;
        return 1;
    case KX_CONN_LISTEN:
        if (CreateListenSocket(m_service.c_str())) {
            KXLogLine(LOG_LEVEL_INFO, "KXConnection::NetworkThreadProc() KX_CONN_LISTEN Now STATE_LISTENING");
            m_state = STATE_LISTENING;
            return 0;
        }
        KXLogLine(LOG_LEVEL_WARNING, "KXConnection::NetworkThreadProc() CreateListenSocket() failed, delay and retry");
        // A listener keeps trying until it is stopped, for example while another socket still
        // holds its port. No status call reports the failure.
        return kListenRetryPauseMs;
    default:
        KXLogLine(LOG_LEVEL_ERROR,
                  "KXConnection::NetworkThreadProc() STATE_INITIAL bad switch result. Terminating thread.");
        m_stop = true;
        return 1;
    }
}

uint32_t CKXConnection::StepListening()
{
    const int ready = TestSocketState(m_socket, true, false, true, kListenWaitMs);
    if (ready & KXSOCK_EXCEPTION) {
        KXLogLine(LOG_LEVEL_WARNING, "KXConnection::NetworkThreadProc() STATE_LISTENING TestSocketState() returned "
                                     "exception, disconnect");
        m_state = STATE_DISCONNECT;
        return 7;
    }
    if (!(ready & KXSOCK_READABLE))
        return 1;

    sockaddr_storage peer;
    socklen_t peerLength = sizeof peer;
    const osa_socket accepted = osa_socket_accept(m_socket, reinterpret_cast<sockaddr*>(&peer), &peerLength);
    if (accepted == OSA_INVALID_SOCKET) {
        KXLogLine(LOG_LEVEL_WARNING, "KXConnection::NetworkThreadProc() STATE_LISTENING osa_socket_accept() failed");
        // A short pause, so that an accept that keeps failing on a readable socket does not spin
        // the thread.
        return 13;
    }
    std::unique_ptr<CKXConnection> connection =
        CreateFromSocket(accepted, reinterpret_cast<const sockaddr*>(&peer), peerLength);
    if (!connection) {
        osa_close_socket(accepted);
        KXLogLine(LOG_LEVEL_WARNING, "KXConnection::NetworkThreadProc() STATE_LISTENING allocation failed");
        return 0;
    }
    if (m_newConnectionSink) {
        KXLogLine(LOG_LEVEL_INFO, "KXConnection::NetworkThreadProc() STATE_LISTENING connection received");
        // The connection is handed over without a running thread: nothing is received on it until
        // the sink opens it. When there is no sink, the unique_ptr destroys it at the end of the
        // step, which closes the socket.
        m_newConnectionSink->OnNewConnection(std::move(connection));
    } else {
        KXLogLine(LOG_LEVEL_WARNING, "KXConnection::NetworkThreadProc() STATE_LISTENING no connection sink");
    }
    return 0;
}

uint32_t CKXConnection::StepConnecting()
{
    const int ready = TestSocketState(m_socket, false, true, true, kConnectWaitMs);
    bool connected = false;
    if (ready & KXSOCK_EXCEPTION) {
        connected = false;
    } else if (ready & KXSOCK_WRITEABLE) {
        // A refused connect comes back writable, not as an exception: the pending error
        // (or a socket left without a peer) is what tells failure from success.
        int error = osa_socket_get_error(m_socket);
        // For example, a connect that failed at once with ENETUNREACH may show no pending error
        // here. The missing peer reveals the failure, and m_connectError supplies the code to log.
        if (error == 0 && !osa_socket_is_connected(m_socket))
            error = m_connectError != 0 ? m_connectError : ENOTCONN;
        if (error != 0) {
            KXLogLine(LOG_LEVEL_WARNING, "KXConnection::NetworkThreadProc() STATE_CONNECTING connect failed: %d (%s)",
                      error, error > 0 ? std::strerror(error) : "unknown");
        }
        connected = error == 0;
    } else {
        return 0; // time-out, or woken: look again
    }

    if (!connected) {
        // A failed attempt makes two status calls: this one, and OnEndConnection from the
        // disconnect step that follows.
        if (m_status)
            m_status->OnConnectionResult(this, false);
        m_state = STATE_DISCONNECT;
        return 0;
    }
    // The answer is only logged; the connection becomes active whatever the sink returns. The
    // state is still STATE_CONNECTING during the call.
    const bool result = m_status ? m_status->OnConnectionResult(this, true) : true;
    KXLogLine(LOG_LEVEL_IMPORTANT,
              "KXConnection::NetworkThreadProc() STATE_CONNECTING with KXSOCK_WRITEABLE : result was %d : moving to "
              "STATE_ACTIVE",
              result ? 1 : 0);
    m_framer.Reset();
    m_state = STATE_ACTIVE;
    return 0;
}

uint32_t CKXConnection::StepActive()
{
    bool haveToSend;
    {
        CritSectScope hold(m_transmitLock);
        if (!m_current)
            GetNextTransmitPacket();
        haveToSend = m_current != nullptr;
    }
    // Write readiness is asked for only when there is something to send. An idle socket is nearly
    // always writable, so asking each time would end the wait at once and keep the thread
    // spinning.
    const int ready = TestSocketState(m_socket, true, haveToSend, true, kActiveWaitMs);
    if (ready & KXSOCK_EXCEPTION) {
        KXLogLine(LOG_LEVEL_WARNING, "KXConnection::NetworkThreadProc() STATE_ACTIVE select failed / socket exception");
        m_state = STATE_DISCONNECT;
        return 0;
    }
    if ((ready & KXSOCK_WRITEABLE) && !SendQueued())
        return 0;
    if ((ready & KXSOCK_READABLE) && m_state == STATE_ACTIVE)
        ReceivePackets();
    return 0;
}

bool CKXConnection::SendQueued()
{
    int completed = 0;
    while (m_current && completed < kPacketsPerStep) {
        const size_t size = static_cast<size_t>(m_current->Size());
        const int sent = TransmitData(m_current->Data() + m_currentSent, size - m_currentSent);
        if (sent < 0) {
            KXLogLine(LOG_LEVEL_WARNING,
                      "KXConnection::NetworkThreadProc() STATE_ACTIVE send() socket error. STATE_DISCONNECT");
            m_state = STATE_DISCONNECT;
            return false;
        }
        if (sent == 0)
            break; // the socket would block: the rest goes when it is next writable
        // If a 100-byte block is sent as 60 and then 40 bytes, m_currentSent goes from 60 to 100
        // and only then is the block released.
        m_currentSent += static_cast<size_t>(sent);
        if (m_currentSent == size) {
            m_current.reset();
            ++completed;
            CritSectScope hold(m_transmitLock);
            // Chosen afresh after each block, so an urgent packet queued meanwhile goes next but
            // never splits a block already begun. After the fifth block the next one already waits
            // in m_current for the following step.
            GetNextTransmitPacket();
        }
    }
    return true;
}

// Lets the framer say how many bytes it wants next, reads them and hands over each finished
// packet. It ends when the socket runs dry or after five packets. The stop flag is not looked at
// in here, so after a callback asks for a stop up to four more packets may still be delivered.
void CKXConnection::ReceivePackets()
{
    int completed = 0;
    for (;;) {
        size_t wanted = 0;
        uint8_t* into = m_framer.NextBuffer(wanted);
        const int got = ReceiveData(into, wanted);
        if (got < 0) {
            KXLogLine(LOG_LEVEL_WARNING,
                      "KXConnection::NetworkThreadProc() STATE_ACTIVE ReceiveData() socket error. STATE_DISCONNECT");
            m_state = STATE_DISCONNECT;
            return;
        }
        switch (m_framer.Received(static_cast<size_t>(got))) {
        case CKXReceiveFramer::FRAME_INCOMPLETE:
            break;
        case CKXReceiveFramer::FRAME_COMPLETE:
            if (m_receiver)
                m_receiver->OnReceivePacket(this, m_framer.Header(), m_framer.Payload());
            // Only after the callback, because the header and payload it was given belong to the
            // framer.
            m_framer.Reset();
            ++completed;
            break;
        case CKXReceiveFramer::FRAME_BAD_LENGTH:
            KXLogLine(LOG_LEVEL_WARNING,
                      "KXConnection::NetworkThreadProc() STATE_ACTIVE Bad data size in header. STATE_DISCONNECT");
            m_state = STATE_DISCONNECT;
            return;
        case CKXReceiveFramer::FRAME_NO_MEMORY:
            KXLogLine(LOG_LEVEL_WARNING, "KXConnection::NetworkThreadProc() STATE_ACTIVE Alloc for received data "
                                         "failed. STATE_DISCONNECT");
            m_state = STATE_DISCONNECT;
            return;
        }
        if (got == 0 || completed >= kPacketsPerStep)
            return;
    }
}

uint32_t CKXConnection::StepDisconnect()
{
    KXLogLine(LOG_LEVEL_IMPORTANT, "KXConnection::NetworkThreadProc() STATE_DISCONNECT");
    // Everything tied to the old link goes before the sink is told. The queues are not emptied, so
    // with retry set, blocks still waiting there go out over the next connection.
    m_framer.FreePayloadBlock();
    // The rest of a half-sent packet would corrupt the framing of any later connection.
    m_current.reset();
    m_currentSent = 0;
    CloseNetworkSocket();
    if (m_status)
        m_status->OnEndConnection(this);
    // Read after OnEndConnection returns. Retry leads back through STATE_INITIAL after 497 ms,
    // where an outgoing connection looks up its host again.
    if (m_retry) {
        KXLogLine(LOG_LEVEL_IMPORTANT,
                  "KXConnection::NetworkThreadProc() : Attempt to retry : STATE_DISCONNECT to STATE_INITIAL");
        m_state = STATE_INITIAL;
        return kReconnectPauseMs;
    }
    KXLogLine(LOG_LEVEL_IMPORTANT, "KXConnection::NetworkThreadProc() : STATE_DISCONNECT : stopping thread");
    m_stop = true;
    return 0;
}
