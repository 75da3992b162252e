/*
 * Buffers formatted log lines and passes them on in batches. Log drops lines below the
 * destination's level, stamps the rest and appends them to a buffer; Flush swaps that buffer out
 * and gives it to the virtual FlushLines. The stdout destination writes there, on the flushing
 * thread, while the threaded one moves the batch to a second buffer that its writer thread empties
 * through ThreadedFlushLines. Teardown runs from the most derived class: leave the logger, flush,
 * stop the writer, then release the output.
 */
#include "log/KXLogDestination.h"

#include <utility>

KXLogDestination::KXLogDestination(KXLogLevel lowestLevel, KXLogLevel immediateFlushLevel, size_t flushSize)
    : m_linesLock("KXLogDestinationLines"), m_flushOrderLock("KXLogDestinationFlushOrder"),
      m_lowestLevel(lowestLevel), m_immediateFlushLevel(immediateFlushLevel), m_flushSize(flushSize)
{
}

KXLogDestination::~KXLogDestination()
{
    // The derived FlushLines is already gone here, so lines still buffered are not written; a
    // derived destructor that wants them out has to flush itself.
    KXLogRemoveDestination(this);
}

void KXLogDestination::OverrideTimeProvider(OSATimeProvider* provider)
{
    m_timeProvider.Override(provider);
}

void KXLogDestination::SetLowestLevel(KXLogLevel level)
{
    // Relaxed order is enough because the level guards no other data. It is stored before the
    // recompute so that the new value is the one found.
    m_lowestLevel.store(level, std::memory_order_relaxed);
    KXLogRecomputeMinimumLevel();
}

size_t KXLogDestination::BufferedLineCount()
{
    CritSectScope hold(m_linesLock);
    return m_lines.size();
}

// any logging thread
void KXLogDestination::Log(KXLogLevel level, const std::string& line)
{
    if (static_cast<int>(level) < m_lowestLevel.load(std::memory_order_relaxed))
        return;
    size_t count;
    {
        // The copy and the time stamp are made before the lock is taken, which keeps the locked
        // part short.
        LogLine entry{line, m_timeProvider.GetTime(), level};
        CritSectScope hold(m_linesLock);
        m_lines.push_back(std::move(entry));
        count = m_lines.size();
    }
    // Flush runs after m_linesLock is released, because it takes m_flushOrderLock first and
    // m_linesLock second; the reverse order could deadlock with another flushing thread. With a
    // flush size of 3, the third buffered line triggers it.
    if (count >= m_flushSize || static_cast<int>(level) >= static_cast<int>(m_immediateFlushLevel))
        Flush();
}

void KXLogDestination::Flush()
{
    CritSectScope order(m_flushOrderLock);
    std::vector<LogLine> taken;
    {
        // Held just for the swap, so other threads can go on buffering while FlushLines works.
        CritSectScope hold(m_linesLock);
        taken.swap(m_lines);
    }
    if (!taken.empty())
        FlushLines(taken);
}

void KXLogDestination::SelfLog(const std::string& text)
{
    // Using the destination's own lowest level lets the line pass the level test in Log.
    const KXLogLevel level = LowestLevel();
    Log(level, KXLogMakePreamble(level, true) + text);
}

void KXLogDestination::LogDestinationInfo()
{
    SelfLog("KXLogDestination Debug Details");
    SelfLog(std::string("KXLogDestination: Lowest Log Level: ") + GetKXLogLevel(LowestLevel()) +
            " Immediate Log Level: " + GetKXLogLevel(m_immediateFlushLevel));
    // Read before the next SelfLog, which would otherwise count its own line.
    const size_t buffered = BufferedLineCount();
    SelfLog("KXLogDestination: Buffer Flush Size: " + std::to_string(m_flushSize) +
            " Lines in Buffer (not including this): " + std::to_string(buffered));
    LogDestinationDetails();
}

KXLogThreadedDestination::KXLogThreadedDestination(const std::string& name, KXLogLevel lowestLevel,
                                                   KXLogLevel immediateFlushLevel, size_t flushSize)
    : KXLogDestination(lowestLevel, immediateFlushLevel, flushSize), m_name(name),
      m_handOverLock((name + "HandOver").c_str())
{
    m_writer.SetPriority(COSAThread::PRIORITY_LOW);
    // Started in the constructor body, when the members WriterLoop uses are all initialised. The
    // derived part does not exist yet, but ThreadedFlushLines is not called until lines have been
    // handed over.
    m_writer.CreateThread(&KXLogThreadedDestination::WriterProc, this, "writeProc");
}

KXLogThreadedDestination::~KXLogThreadedDestination()
{
    bool stopped;
    {
        CritSectScope hold(m_handOverLock);
        stopped = m_stopRequested;
    }
    if (!stopped) {
        // The derived destination should have shut down in its own destructor; its writing
        // half is gone now, so the writer ends without writing.
        KXLogRemoveDestination(this);
        // Set ahead of the stop flag, so that the writer's final pass finds it and skips the pure
        // virtual ThreadedFlushLines.
        m_discard = true;
        {
            CritSectScope hold(m_handOverLock);
            m_stopRequested = true;
        }
        m_wake.SetEvent();
        COSAThread::StopThread(m_writer);
    }
}

// any logging thread (from Flush)
void KXLogThreadedDestination::FlushLines(std::vector<LogLine>& lines)
{
    {
        CritSectScope hold(m_handOverLock);
        if (m_handedOver.empty()) {
            m_handedOver.swap(lines);
        } else {
            // The writer has not yet taken the previous batch, so the new lines go behind it: 3
            // waiting and 2 arriving become one batch of 5 in order.
            m_handedOver.insert(m_handedOver.end(), std::make_move_iterator(lines.begin()),
                                std::make_move_iterator(lines.end()));
            lines.clear();
        }
    }
    m_wake.SetEvent();
}

void KXLogThreadedDestination::WriterProc(void* self)
{
    static_cast<KXLogThreadedDestination*>(self)->WriterLoop();
}

// writer thread
void KXLogThreadedDestination::WriterLoop()
{
    KXLogLine(LOG_LEVEL_IMPORTANT, "%s thread proc: Start", m_name.c_str());
    KXLogRegisterThread(m_name.c_str());
    bool lastPass = false;
    while (!lastPass) {
        bool stop;
        {
            CritSectScope hold(m_handOverLock);
            // The flag is read before the batch is taken. Once it is seen, one more pass without
            // waiting collects whatever was handed over before the stop request.
            stop = m_stopRequested;
        }
        if (stop)
            lastPass = true;
        else
            m_wake.WaitEvent(kWriterWaitMs);
        std::vector<LogLine> batch;
        {
            CritSectScope hold(m_handOverLock);
            batch.swap(m_handedOver);
        }
        if (!batch.empty() && !m_discard)
            ThreadedFlushLines(batch);
    }
    KXLogLine(LOG_LEVEL_IMPORTANT, "%s thread proc: End", m_name.c_str());
}

void KXLogThreadedDestination::Shutdown()
{
    {
        CritSectScope hold(m_handOverLock);
        if (m_stopRequested)
            return;
    }
    KXLogRemoveDestination(this);
    // Has to come before the stop flag is set, or the writer could make its last pass before these
    // lines reach it.
    Flush();
    {
        CritSectScope hold(m_handOverLock);
        m_stopRequested = true;
    }
    m_wake.SetEvent();
    COSAThread::StopThread(m_writer);
}

KXLogStdoutDestination::KXLogStdoutDestination(KXLogLevel lowestLevel, KXLogLevel immediateFlushLevel,
                                               size_t flushSize)
    : KXLogDestination(lowestLevel, immediateFlushLevel, flushSize)
{
}

KXLogStdoutDestination::~KXLogStdoutDestination()
{
    KXLogRemoveDestination(this);
    // Called here because FlushLines still resolves to this class; in the base destructor it no
    // longer would.
    Flush();
}

void KXLogStdoutDestination::FlushLines(std::vector<LogLine>& lines)
{
    for (const LogLine& line : lines) {
        std::fwrite(line.text.data(), 1, line.text.size(), stdout);
        std::fputc('\n', stdout);
    }
    std::fflush(stdout);
    lines.clear();
}

void KXLogStdoutDestination::LogDestinationDetails()
{
    SelfLog("KXLogStdoutDestination - Output to standard output using fwrite");
}

KXLogFileDestination::KXLogFileDestination(const std::string& path, KXLogLevel lowestLevel,
                                           KXLogLevel immediateFlushLevel, size_t flushSize)
    : KXLogThreadedDestination("KXLogFileDestination", lowestLevel, immediateFlushLevel, flushSize),
      m_file(std::fopen(path.c_str(), "a"))
{
}

KXLogFileDestination::~KXLogFileDestination()
{
    // Ends the writer's use of m_file before the file is closed.
    Shutdown();
    if (m_file)
        std::fclose(m_file);
}

// writer thread
void KXLogFileDestination::ThreadedFlushLines(const std::vector<LogLine>& lines)
{
    if (!m_file)
        return;
    for (const LogLine& line : lines) {
        std::fwrite(line.text.data(), 1, line.text.size(), m_file);
        std::fputc('\n', m_file);
    }
    std::fflush(m_file);
}

void KXLogFileDestination::LogDestinationDetails()
{
    SelfLog("KXLogFileDestination - Output to filesystem using fwrite\n");
}
