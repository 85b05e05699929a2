#pragma once
// Helpers for conversation tests: start a visitor conversation, open its socket, and wait for
// frames of a given type while keeping the others for later checks.
#include "support/test_server.h"
#include "support/ws_client.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace qvo::test {

inline std::string startChat(const HttpClient& http, std::int64_t tenant = 1, const std::string& clientId = "c-test",
                             boost::json::object extra = {}) {
    boost::json::object body{{"company_id", tenant}, {"client_id", clientId}, {"lang", "zh"}};
    for (auto& [k, v] : extra) body[k] = v;
    auto r = http.post("/api/chat/session", body);
    if (r.status != 200) throw std::runtime_error("chat/session failed: " + r.body);
    return std::string(r.json.at("session_id").as_string());
}

inline std::unique_ptr<WsClient> visitorSocket(std::uint16_t port, const std::string& id) {
    return std::make_unique<WsClient>(port, "/api/ws/chat/" + id);
}

inline std::unique_ptr<WsClient> agentSocket(TestServer& server, const std::string& user) {
    return std::make_unique<WsClient>(server.port(), "/api/agent/ws/agent?token=" + server.login(user));
}

// Reads frames until one of the type arrives; the frames read on the way are appended to `seen`.
inline std::optional<boost::json::object> waitFor(WsClient& ws, const std::string& type,
                                                  std::vector<boost::json::object>* seen = nullptr,
                                                  std::chrono::milliseconds timeout = std::chrono::milliseconds(3000)) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        auto text = ws.receive(left);
        if (!text) return std::nullopt;
        auto frame = boost::json::parse(*text).as_object();
        if (frame.at("type").as_string() == type) return frame;
        if (seen) seen->push_back(frame);
    }
    return std::nullopt;
}

// Every frame that arrives within the window.
inline std::vector<boost::json::object> drain(WsClient& ws, std::chrono::milliseconds window = std::chrono::milliseconds(300)) {
    std::vector<boost::json::object> out;
    while (auto text = ws.receive(window)) out.push_back(boost::json::parse(*text).as_object());
    return out;
}

inline std::string str(const boost::json::object& o, const char* key) {
    auto* v = o.if_contains(key);
    return v && v->is_string() ? std::string(v->as_string()) : std::string();
}

// The six-digit code in the last text the sandbox SMS provider "sent" to the number.
inline std::string codeFromOutbox(TestServer& server, const std::string& mobile) {
    auto text = server.db()->scalarText("SELECT text FROM sms_outbox WHERE mobile = ? ORDER BY id DESC LIMIT 1", mobile);
    std::smatch m;
    static const std::regex re("([0-9]{6})");
    if (!text || !std::regex_search(*text, m, re)) return "";
    return m[1];
}

inline void sendFrame(WsClient& ws, const boost::json::object& frame) { ws.send(boost::json::serialize(frame)); }

} // namespace qvo::test
