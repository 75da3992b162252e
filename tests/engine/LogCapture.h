// Installs a log destination for the life of a test and keeps the message of every line
// (the text after the preamble), so tests can check what was reported.
#pragma once

#include "log/KXLogDestination.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

class LogCapture : public KXLogDestination {
public:
    LogCapture() : KXLogDestination(LOG_LEVEL_TRACE, LOG_LEVEL_TRACE, 1) { KXLogAddDestination(this); }
    ~LogCapture() override { KXLogRemoveDestination(this); }

    void FlushLines(std::vector<LogLine>& lines) override
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        for (const auto& line : lines) {
            const size_t at = line.text.find("KXLog : ");
            m_messages.push_back(at == std::string::npos ? line.text : line.text.substr(at + 8));
        }
        lines.clear();
    }
    void LogDestinationDetails() override {}

    std::vector<std::string> Messages()
    {
        Flush();
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_messages;
    }
    bool Contains(const std::string& part)
    {
        const auto all = Messages();
        return std::any_of(all.begin(), all.end(),
                           [&](const std::string& m) { return m.find(part) != std::string::npos; });
    }
    void Clear()
    {
        Flush();
        std::lock_guard<std::mutex> hold(m_mutex);
        m_messages.clear();
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_messages;
};
