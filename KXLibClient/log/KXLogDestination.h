// Log destinations: each keeps its own lowest level, buffers lines and writes them out
// in batches. A destination must be removed from the logger before it is destroyed
// (its destructor does so).
#pragma once

#include "log/KXLog.h"
#include "osa/CritSect.h"
#include "osa/OSAEvent.h"
#include "osa/OSAThread.h"
#include "osa/OSATime.h"

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

struct LogLine {
    std::string text; // the whole formatted line, without a line end
    uint32_t time = 0;
    KXLogLevel level = LOG_LEVEL_NONE;
};

class KXLogDestination {
public:
    KXLogDestination(KXLogLevel lowestLevel, KXLogLevel immediateFlushLevel, size_t flushSize);
    virtual ~KXLogDestination();
    KXLogDestination(const KXLogDestination&) = delete;
    KXLogDestination& operator=(const KXLogDestination&) = delete;

    // Hands every buffered line to FlushLines at once.
    virtual void Flush();
    // Buffers the line; flushes when the buffer is full or the line is important enough.
    virtual void Log(KXLogLevel level, const std::string& line);
    // Takes the lines over (and leaves the vector empty).
    virtual void FlushLines(std::vector<LogLine>& lines) = 0;
    virtual void LogDestinationDetails() = 0;
    // A line of the destination's own, into this destination only.
    virtual void SelfLog(const std::string& text);

    void LogDestinationInfo();
    void OverrideTimeProvider(OSATimeProvider* provider);
    KXLogLevel LowestLevel() const { return static_cast<KXLogLevel>(m_lowestLevel.load(std::memory_order_relaxed)); }
    KXLogLevel ImmediateFlushLevel() const { return m_immediateFlushLevel; }
    size_t FlushSize() const { return m_flushSize; }

protected:
    // Changes the lowest level and has the logger recompute its minimum.
    void SetLowestLevel(KXLogLevel level);
    uint32_t Now() { return m_timeProvider.GetTime(); }
    size_t BufferedLineCount();

private:
    std::vector<LogLine> m_lines; // guarded by m_linesLock
    CritSect m_linesLock;
    // Held from taking a batch until it is handed on, so that batches leave in the order
    // their lines came and one thread's lines are never overtaken by its own later ones.
    CritSect m_flushOrderLock;
    OSAOverridableTimeProvider m_timeProvider; // override set before lines flow
    std::atomic<int> m_lowestLevel;
    KXLogLevel m_immediateFlushLevel;
    size_t m_flushSize;
};

// Lines are written by a writer thread of the destination's own, so a slow output never
// holds up the thread that logs.
class KXLogThreadedDestination : public KXLogDestination {
public:
    KXLogThreadedDestination(const std::string& name, KXLogLevel lowestLevel, KXLogLevel immediateFlushLevel,
                             size_t flushSize);
    ~KXLogThreadedDestination() override;

    void FlushLines(std::vector<LogLine>& lines) override;
    // Called on the writer thread with each batch.
    virtual void ThreadedFlushLines(const std::vector<LogLine>& lines) = 0;
    // Removes the destination from the logger and writes out everything buffered;
    // derived destinations call it in their destructors before their own members go.
    void Shutdown();
    const std::string& Name() const { return m_name; }

private:
    static void WriterProc(void* self);
    void WriterLoop();

    std::string m_name;
    COSAThread m_writer;
    COSAEvent m_wake;
    CritSect m_handOverLock;
    std::vector<LogLine> m_handedOver; // guarded by m_handOverLock
    bool m_stopRequested = false;      // guarded by m_handOverLock
    // Set when a derived destination was destroyed without Shutdown: its writing half is
    // gone, so the writer must not call it.
    std::atomic<bool> m_discard{false};
    static constexpr uint32_t kWriterWaitMs = 5000;
};

class KXLogStdoutDestination : public KXLogDestination {
public:
    KXLogStdoutDestination(KXLogLevel lowestLevel, KXLogLevel immediateFlushLevel, size_t flushSize);
    ~KXLogStdoutDestination() override;
    void FlushLines(std::vector<LogLine>& lines) override;
    void LogDestinationDetails() override;
};

class KXLogFileDestination : public KXLogThreadedDestination {
public:
    KXLogFileDestination(const std::string& path, KXLogLevel lowestLevel, KXLogLevel immediateFlushLevel,
                         size_t flushSize);
    ~KXLogFileDestination() override;
    bool IsOpen() const { return m_file != nullptr; }
    void ThreadedFlushLines(const std::vector<LogLine>& lines) override;
    void LogDestinationDetails() override;

private:
    FILE* m_file;
};
