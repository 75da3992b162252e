// One TCP connection of the engine, with its own network thread.
//
// The connection connects out (the client's control connection to the game server), or
// listens and accepts (the server path). Everything the engine sends over TCP goes
// through TransmitPacket or TransmitPackets, which copy the packet into one of three
// queues; the network thread alone touches the socket. It sends queue 2 before 1 before 0,
// finishes a packet once begun, and hands every received packet to the receiver.
#pragma once

#include "engine/KXPacket.h"
#include "engine/KXReceiveFramer.h"
#include "osa/CritSect.h"
#include "osa/OSAEvent.h"
#include "osa/OSASocket.h"
#include "osa/OSASocketWaiter.h"
#include "osa/OSAThread.h"
#include "osa/OSATime.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <thread>

class CKXConnection;

enum eKXConnectionType : int {
    KX_CONN_LISTEN = 1, // listening socket
    KX_CONN_OUT = 2,    // outgoing connection
    KX_CONN_IN = 3,     // accepted connection
};

enum eKXConnectionProtocol : int {
    KX_PROTOCOL_STREAM = 1,   // TCP; the only one an outgoing connection takes
    KX_PROTOCOL_DATAGRAM = 2, // only changes the name lookup of accepted peers
};

// One packet of a multi-packet send: the header and its header->length payload bytes.
struct PacketDetails {
    const tKXNetHeader* header = nullptr;
    KXPayload payload;
};

// What the engine sends through.
class CITransmitter {
public:
    // Any thread. queue is 0..2; payload holds header.length bytes.
    virtual bool TransmitPacket(int queue, const tKXNetHeader& header, KXPayload payload) = 0;
    // Any thread. The packets go in list order, back to back.
    virtual bool TransmitPackets(int queue, std::span<const PacketDetails> packets) = 0;
    virtual ~CITransmitter() = default;
};

// Told of every complete packet, on the network thread. The payload belongs to the
// connection and is gone when the call returns: the receiver copies what it keeps.
class CIReceiver {
public:
    virtual void OnReceivePacket(CKXConnection* connection, const tKXNetHeader& header, KXPayload payload) = 0;

protected:
    ~CIReceiver() = default;
};

// Told of the connection's life, on the network thread.
class CIConnStatus {
public:
    // The outcome of a connection attempt. After a failed attempt to create the outgoing
    // socket, the answer says whether to try again.
    virtual bool OnConnectionResult(CKXConnection* connection, bool success) = 0;
    // Once per passage through the disconnected state.
    virtual void OnEndConnection(CKXConnection* connection) = 0;

protected:
    ~CIConnStatus() = default;
};

// Given each connection a listening connection accepts, on the listener's network thread.
// The sink owns it from then on; letting it go closes it.
class CINewConnection {
public:
    virtual void OnNewConnection(std::unique_ptr<CKXConnection> connection) = 0;

protected:
    ~CINewConnection() = default;
};

// One queued send: one or more framed packets (header, then payload) exactly as they go
// on the wire.
class CQueuedPacket {
public:
    // Null when the block cannot be had.
    static std::unique_ptr<CQueuedPacket> Create(size_t size);
    int Size() const { return m_size; }
    uint8_t* Data() { return m_data.get(); }

private:
    CQueuedPacket(int size, std::unique_ptr<uint8_t[]> data) : m_size(size), m_data(std::move(data)) {}
    int m_size;
    std::unique_ptr<uint8_t[]> m_data;
};

class CKXConnection : public CITransmitter {
public:
    enum eState : int {
        STATE_INITIAL = 0,
        STATE_LISTENING = 1,
        STATE_CONNECTING = 2,
        STATE_ACTIVE = 3,
        STATE_DISCONNECT = 6,
    };
    static constexpr int KX_TRANSMIT_QUEUES = 3;
    static constexpr size_t KX_MAX_HOST_TEXT = 255;
    static constexpr size_t KX_MAX_SERVICE_TEXT = 15;

    // Result bits of TestSocketState.
    static constexpr int KXSOCK_READABLE = COSASocketWaiter::READABLE;
    static constexpr int KXSOCK_WRITEABLE = COSASocketWaiter::WRITEABLE;
    static constexpr int KXSOCK_EXCEPTION = COSASocketWaiter::EXCEPTION;

    CKXConnection();
    // Stops and joins the thread, closes the socket and discards every packet still queued.
    // Never from one of this connection's own callbacks.
    ~CKXConnection() override;
    CKXConnection(const CKXConnection&) = delete;
    CKXConnection& operator=(const CKXConnection&) = delete;

    // The set-up calls below come before Open; the network thread reads what they store.
    // Host and service are cut to 255 and 15 characters; null counts as empty. A listener
    // binds the host when one is given, every address otherwise.
    void SetupConnection(int type, int protocol, const char* host, const char* service);
    // After a disconnection, start again instead of ending the thread.
    void SetRetry(bool retry) { m_retry = retry; }
    bool GetRetry() const { return m_retry; }
    void SetReceiver(CIReceiver* receiver) { m_receiver = receiver; }
    void SetStatusSink(CIConnStatus* status) { m_status = status; }
    void SetNewConnectionSink(CINewConnection* sink) { m_newConnectionSink = sink; }
    // Told of every pause the network thread takes between steps; not owned, may be null.
    void SetTimeProvider(OSATimeProvider* provider) { m_timeProvider = provider; }

    // Starts the network thread when the network layer initialised.
    bool Open();
    // Starts the network thread; false when it runs already or cannot be made.
    bool StartThread();
    // Ends the network thread and waits for it. From the network thread itself (inside a
    // callback) it only asks the thread to end.
    void StopThread();
    void Close();
    // Shuts down the sending side and closes the socket, if there is one.
    void CloseNetworkSocket();

    bool TransmitPacket(int queue, const tKXNetHeader& header, KXPayload payload) override;
    bool TransmitPackets(int queue, std::span<const PacketDetails> packets) override;
    // Packets waiting in the queue, not counting one being sent. Any thread.
    int GetSizeOfTransmitQue(int queue);

    const char* GetAddress() const { return m_host.c_str(); }
    const char* GetService() const { return m_service.c_str(); }
    int GetType() const { return m_type; }
    int GetProtocol() const { return m_protocol; }
    // Any thread: a snapshot of the network thread's state.
    int GetState() const { return m_state.load(); }
    // Any thread: true from StartThread until the thread function has returned.
    bool IsThreadRunning() const { return m_threadRunning.load(); }
    // Any thread: the local port of the last socket made (a listener's port once it
    // listens), 0 before.
    uint16_t GetLocalPort() const { return m_localPort.load(); }

    // Listener's network thread (server path): a connection of type KX_CONN_IN on an
    // accepted descriptor, named after its peer; null on failure, and then the caller
    // still owns the descriptor.
    std::unique_ptr<CKXConnection> CreateFromSocket(osa_socket s, const sockaddr* peer, socklen_t peerLength);

private:
    static void NetworkThreadEntry(void* self);
    // network thread
    void NetworkThreadProc();
    // network thread: one step of the state machine; returns the pause before the next, in ms
    uint32_t RunStep();
    uint32_t StepInitial();
    uint32_t StepListening();
    uint32_t StepConnecting();
    uint32_t StepActive();
    uint32_t StepDisconnect();
    // network thread: false when the step moved to STATE_DISCONNECT
    bool SendQueued();
    void ReceivePackets();

    bool SetSocketOptions(osa_socket s, bool listening);
    // network thread
    bool CreateOutSocket(const char* host, const char* service, int protocol);
    // network thread
    bool CreateListenSocket(const char* service);
    // network thread: KXSOCK_* bits; 0 on time-out or wake, all bits when the wait fails
    int TestSocketState(osa_socket s, bool read, bool write, bool exception, uint32_t timeoutMs);
    // network thread, m_transmitLock held
    void GetNextTransmitPacket();
    bool AppendPacket(int queue, std::unique_ptr<CQueuedPacket> packet);
    // network thread: bytes moved, 0 when the socket would block, -1 on an error or a closed peer
    int ReceiveData(void* buffer, size_t size);
    int TransmitData(const void* data, size_t size);
    const char* TypeLetter() const;
    bool OnNetworkThread() const;

    // Set before the thread starts, read by it.
    int m_type = 0;
    int m_protocol = KX_PROTOCOL_STREAM;
    bool m_retry = false;
    std::string m_host;
    std::string m_service;
    CIReceiver* m_receiver = nullptr;
    CIConnStatus* m_status = nullptr;
    CINewConnection* m_newConnectionSink = nullptr;
    OSATimeProvider* m_timeProvider = nullptr;
    bool m_networkInitialised = false;

    // Network thread only while it runs; the owner's once it has been joined.
    osa_socket m_socket = OSA_INVALID_SOCKET;
    int m_connectError = 0; // of a connect call that failed at once
    std::unique_ptr<CQueuedPacket> m_current;
    size_t m_currentSent = 0;
    CKXReceiveFramer m_framer;

    std::atomic<int> m_state{STATE_INITIAL};   // written by the network thread
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_threadRunning{false};
    std::atomic<uint16_t> m_localPort{0};
    std::atomic<std::thread::id> m_networkThreadId{};

    COSAThread m_thread;
    COSAEvent m_wakeEvent;       // ends a pause between steps; set only to stop
    COSASocketWaiter m_waiter;   // ends a socket wait: packets queued, or stop
    CritSect m_transmitLock{"ConnectionTransmit"};
    std::deque<std::unique_ptr<CQueuedPacket>> m_queues[KX_TRANSMIT_QUEUES]; // guarded by m_transmitLock
};
