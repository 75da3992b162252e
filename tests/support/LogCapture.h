// A log destination that keeps every line it gets, for tests that check what was logged.
// Installed for its lifetime; tests that include it link kx_log.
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

    std::vector<std::string> Lines() const
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_lines;
    }
    // Lines that contain the text.
    std::vector<std::string> Matching(const std::string& part) const
    {
        std::vector<std::string> found;
        for (const std::string& line : Lines())
            if (line.find(part) != std::string::npos)
                found.push_back(line);
        return found;
    }
    size_t Count(const std::string& part) const { return Matching(part).size(); }
    bool Contains(const std::string& part) const { return Count(part) > 0; }
    void Clear()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_lines.clear();
    }

private:
    mutable std::mutex m_lock;
    std::vector<std::string> m_lines; // guarded by m_lock
};

} // namespace kxtest
