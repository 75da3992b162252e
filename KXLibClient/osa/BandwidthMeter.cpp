#include "osa/BandwidthMeter.h"

#include "log/KXLog.h"
#include "osa/CritSect.h"
#include "osa/NetworkAPI.h"
#include "osa/OSAThread.h"
#include "osa/OSATime.h"

#include <curl/curl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

struct BandwidthMeter::State {
    enum ePhase { NOT_STARTED, RUNNING, DONE };

    std::string url;
    Callback callback;
    std::atomic<bool> started{false};
    std::atomic<bool> cancelled{false};
    std::atomic<bool> finished{false}; // the thread function has returned its last statement
    uint32_t timeoutMs = 2000;         // written by Run before the thread starts
    size_t bytesReceived = 0;          // measuring thread only
    COSAThread thread;

    CritSect lock{"BandwidthMeter cURL Mutex"};
    CURL* running = nullptr;      // guarded by lock
    ePhase phase = NOT_STARTED;   // guarded by lock
    std::vector<int> sockets;     // guarded by lock: the transfer's open sockets

    static void ThreadProc(void* self);
    void Measure();
};

namespace {

// The measuring thread's own state, so a destructor can tell it runs on that thread.
thread_local BandwidthMeter::State* t_measuring = nullptr;

// Threads of meters destroyed from their own callback: nobody else is left to join
// them, so the next meter (or the end of the process) does.
class FinishedMeters {
public:
    ~FinishedMeters() { Reap(true); }
    void Adopt(std::shared_ptr<BandwidthMeter::State> state)
    {
        CritSectScope scope(m_lock);
        m_states.push_back(std::move(state));
    }
    // Joins the threads that have finished (all of them when `all`).
    void Reap(bool all)
    {
        std::vector<std::shared_ptr<BandwidthMeter::State>> done;
        {
            CritSectScope scope(m_lock);
            auto keep = std::partition(m_states.begin(), m_states.end(),
                                       [all](const auto& s) { return !all && !s->finished.load(); });
            done.assign(keep, m_states.end());
            m_states.erase(keep, m_states.end());
        }
        for (auto& state : done)
            COSAThread::StopThread(state->thread);
    }

private:
    CritSect m_lock{"FinishedBandwidthMeters"};
    std::vector<std::shared_ptr<BandwidthMeter::State>> m_states; // guarded by m_lock
};

FinishedMeters& finishedMeters()
{
    static FinishedMeters meters;
    return meters;
}

size_t countBody(char* data, size_t size, size_t count, void* userData)
{
    (void)data;
    static_cast<BandwidthMeter::State*>(userData)->bytesReceived += size * count;
    return size * count;
}

int checkCancelled(void* userData, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return static_cast<BandwidthMeter::State*>(userData)->cancelled.load() ? 1 : 0;
}

// The transfer's sockets are tracked so that a cancel from another thread can shut them
// down: the blocked transfer then returns at once instead of at its next progress call.
curl_socket_t openSocket(void* userData, curlsocktype, curl_sockaddr* address)
{
    auto* state = static_cast<BandwidthMeter::State*>(userData);
    CritSectScope scope(state->lock);
    if (state->cancelled.load())
        return CURL_SOCKET_BAD;
    const int s = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    if (s >= 0)
        state->sockets.push_back(s);
    return s;
}

int closeSocket(void* userData, curl_socket_t s)
{
    auto* state = static_cast<BandwidthMeter::State*>(userData);
    CritSectScope scope(state->lock);
    state->sockets.erase(std::remove(state->sockets.begin(), state->sockets.end(), s), state->sockets.end());
    return ::close(s);
}

} // namespace

BandwidthMeter::BandwidthMeter(const char* url, Callback callback) : m_state(std::make_shared<State>())
{
    finishedMeters().Reap(false);
    m_state->url = url ? url : "";
    m_state->callback = std::move(callback);
}

BandwidthMeter::~BandwidthMeter()
{
    cancel();
    if (!m_state->started.load() || !m_state->thread.Started())
        return;
    if (t_measuring == m_state.get()) {
        finishedMeters().Adopt(m_state);
        return;
    }
    COSAThread::StopThread(m_state->thread);
}

void BandwidthMeter::Run(uint32_t timeoutMs)
{
    if (m_state->started.exchange(true)) {
        KXLogLine(LOG_LEVEL_WARNING, "BandwidthMeter: Attempting to start a bandwidth test when one's already running");
        return;
    }
    m_state->timeoutMs = timeoutMs;
    if (!m_state->thread.CreateThread(&State::ThreadProc, m_state.get(), "BandwidthMeter")) {
        m_state->finished = true;
        if (m_state->callback)
            m_state->callback(true, 0, 0);
    }
}

void BandwidthMeter::cancel()
{
    CritSectScope scope(m_state->lock);
    if (m_state->phase == State::DONE)
        return;
    m_state->cancelled = true;
    for (int s : m_state->sockets)
        ::shutdown(s, SHUT_RDWR);
}

// measuring thread
void BandwidthMeter::State::ThreadProc(void* self)
{
    auto* state = static_cast<State*>(self);
    t_measuring = state;
    state->Measure();
    t_measuring = nullptr;
    state->finished = true;
}

// measuring thread
void BandwidthMeter::State::Measure()
{
    CURL* handle = curl_easy_init();
    if (!handle) {
        {
            CritSectScope scope(lock);
            phase = DONE;
        }
        KXLogLine(LOG_LEVEL_ERROR, "BandwidthMeter: Could not create a curl session for measuring bandwidth");
        if (callback)
            callback(true, 0, 0);
        return;
    }
    char errorText[CURL_ERROR_SIZE];
    errorText[0] = '\0';
    const std::string caPath = getNetworkAPICAPath();
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeoutMs));
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(timeoutMs));
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!caPath.empty())
        curl_easy_setopt(handle, CURLOPT_CAINFO, caPath.c_str());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, countBody);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, checkCancelled);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(handle, CURLOPT_OPENSOCKETFUNCTION, openSocket);
    curl_easy_setopt(handle, CURLOPT_OPENSOCKETDATA, this);
    curl_easy_setopt(handle, CURLOPT_CLOSESOCKETFUNCTION, closeSocket);
    curl_easy_setopt(handle, CURLOPT_CLOSESOCKETDATA, this);

    bool cancelledBeforeStart = false;
    {
        CritSectScope scope(lock);
        running = handle;
        phase = RUNNING;
        cancelledBeforeStart = cancelled.load();
    }
    const uint32_t start = OSA_ReadMillisecondTimer();
    const CURLcode result = cancelledBeforeStart ? CURLE_ABORTED_BY_CALLBACK : curl_easy_perform(handle);
    const uint32_t elapsed = OSA_ReadMillisecondTimer() - start;
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);

    bool wasCancelled = false;
    {
        CritSectScope scope(lock);
        running = nullptr;
        phase = DONE;
        wasCancelled = cancelled.load();
    }
    // Outside the lock: closing a kept-alive connection calls closeSocket, which takes it.
    curl_easy_cleanup(handle);
    // A download cut off by the time-out measured what arrived in the time; an error
    // page or a reply that never came measured nothing.
    const bool transferred = result == CURLE_OK || result == CURLE_OPERATION_TIMEDOUT;
    const bool httpSuccess = status >= 200 && status <= 299;
    const bool failed = wasCancelled || !transferred || !httpSuccess;
    if (failed) {
        std::string reason;
        if (wasCancelled)
            reason = "cancelled";
        else if (!transferred)
            reason = errorText[0] ? errorText : curl_easy_strerror(result);
        else
            reason = "HTTP status " + std::to_string(status);
        while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r'))
            reason.pop_back();
        // Logged before the callback: the callback may destroy the meter.
        KXLogLine(LOG_LEVEL_WARNING, "Error during bandwidth measurement: %s", reason.c_str());
    }
    const size_t bytes = bytesReceived;
    if (callback) {
        // The callback may destroy the meter and with it this state's last outside owner;
        // the finished-meters list then keeps the state until this thread has ended.
        Callback call = callback;
        call(failed, bytes, elapsed);
    }
}
