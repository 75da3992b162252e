// A site on one loopback origin for the web view suites: it serves the front end's
// stand-in page (WebViewTestPage.h), keeps its reports (JSON posts to /report) and hands
// it the scripts queued with Command through its /next feed. /slow answers the page late,
// /stall never answers.
#pragma once

#include "support/HttpTestServer.h"
#include "support/WebViewTestPage.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace webviewtest {

class Site {
public:
    explicit Site(const char* address) : server(false, address)
    {
        server.SetHandler([this](const kxtest::HttpRequest& request) { return Serve(request); });
    }
    void Command(const std::string& script)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_commands.push_back(script);
    }
    std::vector<nlohmann::json> Reports() const
    {
        std::vector<nlohmann::json> out;
        for (const kxtest::HttpRequest& request : server.Requests())
            if (request.target == "/report")
                out.push_back(nlohmann::json::parse(request.body, nullptr, false));
        return out;
    }
    std::vector<nlohmann::json> Reports(const std::string& type) const
    {
        std::vector<nlohmann::json> out;
        for (const nlohmann::json& report : Reports())
            if (report.is_object() && report.value("type", "") == type)
                out.push_back(report);
        return out;
    }
    kxtest::HttpTestServer server;

private:
    kxtest::HttpReply Serve(const kxtest::HttpRequest& request)
    {
        const std::string path = request.target.substr(0, request.target.find('?'));
        kxtest::HttpReply reply;
        reply.headers = {{"Cache-Control", "no-store"}};
        if (path == "/ui.html" || path == "/slow") {
            reply.headers.push_back({"Content-Type", "text/html; charset=utf-8"});
            reply.body = kFrontEndPage;
            if (path == "/slow")
                reply.delay = std::chrono::milliseconds(400);
        } else if (path == "/stall") {
            reply.stall = true;
        } else if (path == "/report") {
            reply.status = 204;
        } else if (path == "/next") {
            std::lock_guard<std::mutex> hold(m_lock);
            if (m_commands.empty()) {
                reply.status = 204;
            } else {
                reply.headers.push_back({"Content-Type", "text/javascript"});
                reply.body = m_commands.front();
                m_commands.pop_front();
            }
        } else {
            reply.status = 404;
        }
        return reply;
    }
    std::mutex m_lock;
    std::deque<std::string> m_commands; // guarded by m_lock
};

} // namespace webviewtest
