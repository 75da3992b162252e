// A destination that keeps every flushed line, for inspecting what the core hands on.
#pragma once

#include "log/KXLogDestination.h"

#include <mutex>
#include <string>
#include <vector>

// With the default arguments each line is flushed as soon as it is logged, so a test can read it
// straight after the call.
class CaptureDestination : public KXLogDestination {
public:
    explicit CaptureDestination(KXLogLevel lowest = LOG_LEVEL_TRACE, KXLogLevel immediate = LOG_LEVEL_TRACE,
                                size_t flushSize = 1)
        : KXLogDestination(lowest, immediate, flushSize)
    {
    }
    void FlushLines(std::vector<LogLine>& lines) override
    {
        // Flushes may come from several logging threads while a test reads, so the mutex covers
        // both the lines and the batch count.
        std::lock_guard<std::mutex> hold(m_mutex);
        ++m_batches;
        for (auto& l : lines)
            m_lines.push_back(std::move(l));
        lines.clear();
    }
    void LogDestinationDetails() override { SelfLog("CaptureDestination details"); }
    std::vector<LogLine> Lines()
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_lines;
    }
    std::vector<std::string> Texts()
    {
        std::vector<std::string> texts;
        // Works on the copy that Lines makes under the lock. Holding the mutex here as well would
        // deadlock, as it is not recursive.
        for (const auto& l : Lines())
            texts.push_back(l.text);
        return texts;
    }
    int Batches()
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_batches;
    }
    void SetLowest(KXLogLevel level) { SetLowestLevel(level); }
    size_t Buffered() { return BufferedLineCount(); }

private:
    std::mutex m_mutex;
    std::vector<LogLine> m_lines;
    int m_batches = 0;
};

// Strips the preamble: the message after "KXLog : ".
inline std::string MessageOf(const std::string& line)
{
    // The marker is 8 characters long. A line without it comes back whole.
    const size_t at = line.find("KXLog : ");
    return at == std::string::npos ? line : line.substr(at + 8);
}
