// The engine's life: settings, the engine thread and its loop, commands, connection
// records and entity counters.
#include "engine/KXEngine.h"

#include "engine/RTPSession.h"
#include "engine/RollingDiff.h"
#include "log/KXLog.h"
#include "osa/OSAEvent.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>

namespace {

// Shared by every engine in the process, as the thread check and the ping cadence are.
std::atomic<std::thread::id> g_engineThread{};
std::atomic<uint32_t> g_enginePasses{0};

} // namespace

CKXEngine::CKXEngine() = default;

CKXEngine::~CKXEngine()
{
    if (!m_terminating.load()) {
        KXLogLine(LOG_LEVEL_ERROR, "KXEngine Destructor: You need to call StopThread() before destruction! (Can't "
                                   "call in destructor as it's virtual)");
        // Still end the thread: leaving it running would be worse than its last pass.
        m_terminating = true;
        QueueEngineCommand(std::make_unique<CKXEngineCmd>(CMD_NULL, nullptr));
        if (!IsEngineThread())
            COSAThread::StopThread(m_thread);
    }
    // A last resort for an edition that did not disconnect its connections: their threads
    // call into this engine, so they end before its members go. Taken out of the list
    // first, so a thread that looks for its record meanwhile finds none.
    std::vector<std::shared_ptr<tEngineConnectInfo>> left;
    {
        CritSectScope hold(m_connectionsLock);
        left.swap(m_connections);
    }
    for (const std::shared_ptr<tEngineConnectInfo>& record : left)
        record->connection->Close();
}

bool CKXEngine::Setup(const char* iniFileName)
{
    if (m_iniName.empty() && iniFileName) {
        const size_t length = strnlen(iniFileName, kMaxIniNameLength + 1);
        // A name that does not fit leaves the name empty rather than cut.
        if (length <= kMaxIniNameLength)
            m_iniName.assign(iniFileName, length);
    }
    KXLogLine(LOG_LEVEL_INFO, "IniName:%s\r\n", m_iniName.c_str());
    if (!m_iniName.empty())
        LoadIniFile(m_iniName.c_str());

    m_transmitBufferLimit = GetIniInt("Engine", "TransmitBufferMax", kDefaultTransmitBufferLimit);
    KXLogLine(LOG_LEVEL_INFO, "m_iTransmitBufferLimit:%d\r\n", m_transmitBufferLimit);

    m_byteStream.assign(kByteStreamBufferSize, 0);

    SetTCPPacketThresholdAllConnections(0);
    KXLogLine(LOG_LEVEL_INFO, "m_iTCPPackets:%d", m_tcpPackets.load());
    return StartThread();
}

bool CKXEngine::LoadIniFile(const char* name)
{
    // What a failed load read before its bad line stays, and every other setting takes its default.
    if (!m_ini.LoadFromFile(name)) {
        KXLogLine(LOG_LEVEL_WARNING, "Setup: settings file '%s' not read whole, missing settings take their defaults",
                  name);
        return false;
    }
    return true;
}

std::string CKXEngine::GetIniSetting(const char* section, const char* key, const char* defaultValue) const
{
    return m_ini.GetValue(section, key, defaultValue);
}

int CKXEngine::GetIniInt(const char* section, const char* key, int defaultValue) const
{
    const std::string text = GetIniSetting(section, key, std::to_string(defaultValue).c_str());
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (end == text.c_str() || errno == ERANGE || value < INT_MIN || value > INT_MAX) {
        KXLogLine(LOG_LEVEL_WARNING, "Setting %s / %s is not a number ('%s'), using %d", section, key, text.c_str(),
                  defaultValue);
        return defaultValue;
    }
    return static_cast<int>(value);
}

bool CKXEngine::IsTerminating() const
{
    return m_terminating.load();
}

bool CKXEngine::StartThread()
{
    if (m_threadStarted.exchange(true)) {
        KXLogLine(LOG_LEVEL_ERROR, "CKXEngine::StartThread() the engine thread runs already");
        return false;
    }
    m_threadExited = false;
    if (!m_thread.CreateThread(&CKXEngine::EngineThreadEntry, this, "EngineThread")) {
        KXLogLine(LOG_LEVEL_ERROR, "CKXEngine::StartThread() could not create the engine thread");
        m_threadStarted = false;
        return false;
    }
    return true;
}

void CKXEngine::StopThread()
{
    m_terminating = true;
    QueueEngineCommand(std::make_unique<CKXEngineCmd>(CMD_NULL, nullptr));
    // From a handler the loop ends once the handler returns; joining here would wait for ourselves.
    if (IsEngineThread())
        return;
    COSAThread::StopThread(m_thread);
    // Whatever came after the thread's last look is destroyed too, setting its events.
    m_commands.GetAll(0);
}

void CKXEngine::FrameReceived() {}

void CKXEngine::EngineThreadEntry(void* self)
{
    static_cast<CKXEngine*>(self)->EngineThreadProc();
}

void CKXEngine::EngineThreadProc()
{
    KXLogRegisterThread("EngineThread");
    KXLogLine(LOG_THREAD_LIFETIME, "EngineThreadProc: Start");
    thisIsEngineThreadProc();
    m_ownThread = std::this_thread::get_id();
    const bool tracing = KXLogIsWorthLogging(LOG_ENGINE_TRACE);
    while (!m_terminating.load()) {
        const uint32_t passStart = tracing ? m_time.GetTime() : 0;
        auto since = [&] { return static_cast<int>(m_time.GetTime() - passStart); };
        KXLogLine(LOG_ENGINE_TRACE, "EngineThreadProc: Starting Loop");
        processRTPThread();
        if (tracing)
            KXLogLine(LOG_ENGINE_TRACE, "EngineThreadProc: Processed RTP: %4d ms", since());
        ProcessEngineIdle();
        if (tracing)
            KXLogLine(LOG_ENGINE_TRACE, "EngineThreadProc: Processed Idle: %4d ms", since());
        if (m_terminating.load())
            break;

        KXLogLine(LOG_THREAD_BLOCKERS, "EngineThreadProc: Waiting for some commands to come in");
        std::vector<std::unique_ptr<CKXEngineCmd>> commands = m_commands.GetAll(kCommandWaitMs);
        KXLogLine(LOG_THREAD_BLOCKERS, "EngineThreadProc: Commands avaiable: %d", static_cast<int>(commands.size()));
        if (tracing)
            KXLogLine(LOG_ENGINE_TRACE, "EngineThreadProc: Got %d queue commands : %4d ms",
                      static_cast<int>(commands.size()), since());
        for (std::unique_ptr<CKXEngineCmd>& command : commands) {
            // Commands left when the engine stops are destroyed with the list, unprocessed.
            if (m_terminating.load())
                break;
            const int result = ProcessEngineCommand(*command);
            if (command->m_result)
                *command->m_result = result;
            command.reset(); // sets its completion event
            if (tracing)
                KXLogLine(LOG_ENGINE_TRACE, "EngineThreadProc: Processing command : %4d ms", since());
        }
        commands.clear();

        if (g_enginePasses.fetch_add(1) % kPingCheckPasses == kPingCheckPasses - 1)
            SendDuePings();
        if (tracing)
            KXLogLine(LOG_ENGINE_TRACE, "EngineThreadProc: Completing Loop : %4d ms", since());
        COSAThread::BlockIfFrozen();
    }
    // Commands still queued are destroyed unprocessed, which sets their completion events.
    m_commands.GetAll(0);
    m_threadExited = true;
    KXLogLine(LOG_THREAD_LIFETIME, "EngineThreadProc: Exit");
}

void CKXEngine::QueueEngineCommand(std::unique_ptr<CKXEngineCmd> command)
{
    if (command)
        m_commands.AddItem(std::move(command));
}

namespace {

// A call handed to the engine thread. Whoever moves it out of waiting first decides: the
// engine thread runs it, or the caller gives it up (time-out) or runs it itself (the engine
// thread ended without it).
struct tEngineCall {
    enum : int { WAITING, RUNNING, DONE, GIVEN_UP };
    std::atomic<int> state{WAITING};
    std::function<void()> work;
    COSAEvent done; // set when the command is destroyed, run or not
};

constexpr uint32_t kCallWaitSliceMs = 10;

} // namespace

bool CKXEngine::IsOwnEngineThread() const
{
    return m_ownThread.load() == std::this_thread::get_id();
}

bool CKXEngine::CallOnEngineThread(const std::function<void()>& work, uint32_t timeoutMs)
{
    if (!work)
        return false;
    if (IsOwnEngineThread() || !IsEngineThreadRunning()) {
        work();
        return true;
    }
    auto call = std::make_shared<tEngineCall>();
    call->work = work;
    auto command = std::make_unique<CKXEngineCmd>(CMD_CALL, nullptr);
    // The command owns the call, so an event the caller no longer waits for is still alive
    // when the command's destruction sets it.
    command->m_call = [call] {
        int expected = tEngineCall::WAITING;
        if (!call->state.compare_exchange_strong(expected, tEngineCall::RUNNING))
            return;
        call->work();
        call->state = tEngineCall::DONE;
    };
    command->m_completion = &call->done;
    QueueEngineCommand(std::move(command));

    for (uint32_t waited = 0;; waited += kCallWaitSliceMs) {
        if (call->done.WaitEvent(kCallWaitSliceMs)) {
            if (call->state.load() == tEngineCall::DONE)
                return true;
            break; // destroyed unprocessed: the engine thread is ending and runs no more work
        }
        if (!IsEngineThreadRunning())
            break; // queued behind the thread's end, where nothing takes it any more
        if (waited >= timeoutMs) {
            int expected = tEngineCall::WAITING;
            if (call->state.compare_exchange_strong(expected, tEngineCall::GIVEN_UP)) {
                KXLogLine(LOG_LEVEL_ERROR, "CallOnEngineThread: the engine thread did not take the call within %u ms",
                          timeoutMs);
                return false;
            }
            // It is running now: its end is near.
            while (!call->done.WaitEvent(kCallWaitSliceMs)) {
            }
            return true;
        }
    }
    int expected = tEngineCall::WAITING;
    if (!call->state.compare_exchange_strong(expected, tEngineCall::GIVEN_UP)) {
        // The engine thread took it after all; wait for its end.
        while (call->state.load() != tEngineCall::DONE && !call->done.WaitEvent(kCallWaitSliceMs)) {
        }
        return true;
    }
    work();
    return true;
}

void CKXEngine::ForEachCoder(const std::function<void(CCoderInfo&)>& fn)
{
    // Only the engine thread changes the list, so it walks it without the lock.
    for (const std::unique_ptr<CCoderInfo>& info : m_coders)
        if (info)
            fn(*info);
}

void CKXEngine::QueueDelayedEngineCommand(std::unique_ptr<CKXEngineCmd> command, uint32_t dueTime)
{
    if (command)
        m_commands.AddDelayedItem(std::move(command), dueTime);
}

int CKXEngine::ProcessEngineCommand(CKXEngineCmd& command)
{
    int result = 0;
    switch (command.m_command) {
    case CMD_CONNRESULT:
        KXLogLine(LOG_ENGINE_EVENTS, "ProcessEngineCommand: Event CMD_CONNRESULT");
        result = ProcessConnectionResult(command.m_connection, command.m_success);
        break;
    case CMD_RECVPACKET:
        KXLogLine(LOG_ENGINE_EVENTS, "ProcessEngineCommand: Event CMD_RECVPACKET - Data packet received");
        result = ProcessReceivePacket(command.m_connection, command.m_header, command.m_payload,
                                      command.m_receiveTime);
        break;
    case CMD_CONNEND:
        KXLogLine(LOG_ENGINE_EVENTS, "ProcessEngineCommand: Event CMD_CONNEND - Lost connection");
        result = ProcessEndConnection(command.m_connection);
        break;
    case CMD_VIDEOPACKETSEND:
        KXLogLine(LOG_ENGINE_EVENTS, "ProcessEngineCommand: Event CMD_VIDEOPACKETSEND - Sending a video packet");
        result = ProcessVideoPacketSend(command.m_item);
        break;
    case CMD_VIDEOSTALLED:
        KXLogLine(LOG_ENGINE_EVENTS, "ProcessEngineCommand: Event CMD_VIDEOSTALLED - Shown same video for two "
                                     "frames. Do something if possible");
        result = ProcessVideoStalled();
        break;
    case CMD_VIDEOFLUSH:
        KXLogLine(LOG_ENGINE_EVENTS,
                  "ProcessEngineCommand: Event CMD_VIDEOFLUSH for frame %d - Submit current decode video frame if "
                  "possible, whatever state it's in",
                  static_cast<int>(command.m_frame));
        result = ProcessVideoFlush(command.m_frame);
        break;
    case CMD_NULL:
        KXLogLine(LOG_ENGINE_EVENTS, "ProcessEngineCommand: Event CMD_NULL - Nothing to do");
        break;
    case CMD_CALL:
        KXLogLine(LOG_ENGINE_EVENTS, "ProcessEngineCommand: Event CMD_CALL - Running a call for another thread");
        if (command.m_call)
            command.m_call();
        break;
    default:
        break;
    }
    KXLogLine(LOG_ENGINE_EVENTS, "ProcessEngineCommand: Done");
    return result;
}

void CKXEngine::ProcessEngineIdle() {}

void CKXEngine::thisIsEngineThreadProc()
{
    g_engineThread = std::this_thread::get_id();
}

bool CKXEngine::IsEngineThread()
{
    return g_engineThread.load() == std::this_thread::get_id();
}

void CKXEngine::SetTimeProvider(OSATimeProvider* provider)
{
    m_time.Override(provider);
}

uint32_t CKXEngine::DrawHandshakeId()
{
    // Two records added in the same second must not share an id, so the id does not come
    // from a generator seeded with the time.
    static std::mutex lock;
    static std::mt19937 generator{std::random_device{}()};
    std::lock_guard<std::mutex> hold(lock);
    uint32_t id = 0;
    while (id == 0)
        id = static_cast<uint32_t>(generator());
    return id;
}

std::shared_ptr<tEngineConnectInfo> CKXEngine::AddConnection(std::shared_ptr<tEngineConnectInfo> record)
{
    KXLogLine(LOG_LEVEL_INFO, "CKXEngine : AddConnection");
    if (!record || !record->connection) {
        KXLogLine(LOG_LEVEL_ERROR, "CKXEngine : AddConnection without a connection, ignored");
        return nullptr;
    }
    const uint32_t now = m_time.GetTime();
    record->lastPingTime = now;
    record->ownHandshakeId = DrawHandshakeId();
    record->lastHelloTime = 0;
    record->iRTPPacketWaitCounter = 0;
    record->handshakeSucceeded = false;
    record->peerHandshakeId = 0;
    record->hellosSent = 0;
    record->tcpPacketThreshold = m_tcpPackets.load();
    record->outMeter = CBandwidthMeasurement(&m_time);
    record->inMeter = CBandwidthMeasurement(&m_time);
    {
        CritSectScope hold(m_connectionsLock);
        m_connections.push_back(record);
    }
    IncreaseEntityCount(record->peerEntityType.load());
    return record;
}

std::shared_ptr<tEngineConnectInfo> CKXEngine::FindConnectionInfo(const CKXConnection* connection)
{
    if (!connection)
        return nullptr;
    CritSectScope hold(m_connectionsLock);
    for (const std::shared_ptr<tEngineConnectInfo>& record : m_connections) {
        if (record->connection.get() == connection)
            return record;
    }
    return nullptr;
}

std::vector<std::shared_ptr<tEngineConnectInfo>> CKXEngine::GetConnections()
{
    CritSectScope hold(m_connectionsLock);
    return m_connections;
}

size_t CKXEngine::GetConnectionCount()
{
    CritSectScope hold(m_connectionsLock);
    return m_connections.size();
}

void CKXEngine::DisconnectAllConnections()
{
    for (;;) {
        std::shared_ptr<tEngineConnectInfo> first;
        {
            CritSectScope hold(m_connectionsLock);
            if (m_connections.empty())
                return;
            first = m_connections.front();
        }
        DisconnectConnection(first.get(), false);
        // An edition's DisconnectConnection that kept the record must not make this spin.
        CritSectScope hold(m_connectionsLock);
        if (!m_connections.empty() && m_connections.front() == first)
            return;
    }
}

void CKXEngine::SetTCPPacketThresholdAllConnections(int threshold)
{
    CritSectScope hold(m_connectionsLock);
    m_tcpPackets = threshold;
    for (const std::shared_ptr<tEngineConnectInfo>& record : m_connections)
        record->tcpPacketThreshold = threshold;
}

void CKXEngine::DisconnectConnection(tEngineConnectInfo* record, bool alreadyClosed)
{
    std::shared_ptr<tEngineConnectInfo> held;
    {
        CritSectScope hold(m_connectionsLock);
        auto found = std::find_if(m_connections.begin(), m_connections.end(),
                                  [&](const std::shared_ptr<tEngineConnectInfo>& r) { return r.get() == record; });
        if (found != m_connections.end())
            held = *found;
    }
    if (!held) {
        KXLogLine(LOG_LEVEL_WARNING, "CKXEngine::DisconnectConnection() the connection has no record");
        return;
    }
    // Closing joins the network thread, which may be waiting for the connections lock:
    // so it happens outside that lock.
    if (!alreadyClosed) {
        KXLogLine(LOG_LEVEL_INFO, "CKXEngine::DisconnectConnection() calling Close()");
        held->connection->Close();
    } else {
        // Its thread is ending by itself; waiting for it means the connection is never
        // destroyed from inside one of its own callbacks.
        held->connection->StopThread();
    }
    KXLogLine(LOG_LEVEL_INFO, "CKXEngine::DisconnectConnection() calling UnlinkConnection()");
    UnlinkConnection(*held);
    // Packets the RTP session still receives for this connection are dropped from now on.
    if (CRTPSession* session = GetRTPSession(held.get()))
        session->ClearConnectInfo(held.get());
    ReduceEntityCount(held->peerEntityType.load());
    KXLogLine(LOG_LEVEL_INFO, "CKXEngine::DisconnectConnection() deleting connection");
    KXLogLine(LOG_LEVEL_INFO, "CKXEngine::DisconnectConnection() erasing connection from list");
    {
        CritSectScope hold(m_connectionsLock);
        m_connections.erase(std::remove(m_connections.begin(), m_connections.end(), held), m_connections.end());
    }
    // The connection goes with the last reference: here, or on a thread still sending through it.
    held.reset();
}

void CKXEngine::IncreaseEntityCount(int entityType)
{
    if (entityType < 0 || entityType >= KX_ENTITY_TYPE_COUNT) {
        KXLogLine(LOG_LEVEL_WARNING, "Peer type %d is outside range - entity count will be wrong - cannot add",
                  entityType);
        return;
    }
    ++m_entityCounts[entityType];
}

void CKXEngine::ReduceEntityCount(int entityType)
{
    if (entityType < 0 || entityType >= KX_ENTITY_TYPE_COUNT) {
        KXLogLine(LOG_LEVEL_WARNING, "Peer type %d is outside range - entity count will be wrong - cannot remove",
                  entityType);
        return;
    }
    --m_entityCounts[entityType];
}

int CKXEngine::GetEntityCount(int entityType) const
{
    if (entityType < 0 || entityType >= KX_ENTITY_TYPE_COUNT)
        return 0;
    return m_entityCounts[entityType].load();
}

bool CKXEngine::IsAVsinkEntity(int entityType)
{
    return entityType == KX_ENTITY_TYPE_3 || entityType == KX_ENTITY_GAME_SERVER || entityType == KX_ENTITY_CLIENT;
}

bool CKXEngine::IsInputEntity(int entityType)
{
    return entityType == KX_ENTITY_TYPE_3 || entityType == KX_ENTITY_CLIENT;
}
