// A log destination that keeps every line it gets, for tests that check what was logged.
// Installed for its lifetime; tests that include it link kx_log. Every line is flushed to
// it at once, and the readers flush first, so a line logged before a read is always seen.
#pragma once

#include "log/KXLog.h"
#include "log/KXLogDestination.h"

#include <mutex>
#include <string>
#include <vector>

namespace kxtest {

class LogCapture : public KXLogDestination {
public:
    explicit LogCapture(KXLogLevel lowest = LOG_LEVEL_TRACE) : KXLogDestination(lowest, LOG_LEVEL_TRACE, 1)
    {
        KXLogAddDestination(this);
    }
    ~LogCapture() override { KXLogRemoveDestination(this); }

    void FlushLines(std::vector<LogLine>& lines) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        for (LogLine& line : lines)
            m_lines.push_back(std::move(line.text));
        lines.clear();
    }
    void LogDestinationDetails() override {}

    // Whole lines, preamble included.
    std::vector<std::string> Lines()
    {
        Flush();
        std::lock_guard<std::mutex> guard(m_lock);
        return m_lines;
    }
    // The messages: each line's text after its preamble.
    std::vector<std::string> Messages()
    {
        std::vector<std::string> messages;
        for (const std::string& line : Lines()) {
            const size_t at = line.find(kPreambleEnd);
            messages.push_back(at == std::string::npos ? line : line.substr(at + sizeof(kPreambleEnd) - 1));
        }
        return messages;
    }
    // Lines that contain the text.
    std::vector<std::string> Matching(const std::string& part)
    {
        std::vector<std::string> found;
        for (const std::string& line : Lines())
            if (line.find(part) != std::string::npos)
                found.push_back(line);
        return found;
    }
    size_t Count(const std::string& part) { return Matching(part).size(); }
    bool Contains(const std::string& part) { return Count(part) > 0; }
    void Clear()
    {
        Flush();
        std::lock_guard<std::mutex> guard(m_lock);
        m_lines.clear();
    }

private:
    static constexpr char kPreambleEnd[] = "KXLog : ";

    std::mutex m_lock;
    std::vector<std::string> m_lines; // guarded by m_lock
};

} // namespace kxtest
