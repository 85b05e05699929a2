#pragma once
// Voice calls: records with transcript segments, the simulation gateway (`mock`) with its IVR
// (ringing → greeting → menu: 1 AI, 0 agent, * repeat → ended), and the quality check after a call ends,
// done by the tenant's language model.
#include <boost/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace qvo {
struct Services;
}
namespace qvo::store {
class Connection;
}

namespace qvo::voice {

inline constexpr const char* kInProgress = "进行中";
inline constexpr const char* kAnalysing = "分析中";
inline constexpr const char* kDone = "已完成";
inline constexpr const char* kFailed = "分析失败";

inline constexpr const char* kGreeting = "您好，欢迎致电，本通话可能被录音用于服务质量提升。";
inline constexpr const char* kMenu = "按 1 智能客服，按 0 转人工，按 * 重听。";

std::optional<boost::json::object> callJson(store::Connection& db, std::int64_t tenantId, std::int64_t id);
void addSegment(store::Connection& db, std::int64_t tenantId, std::int64_t callId, const std::string& role,
                const std::string& text);

// The mock gateway's answer to what the caller said (a key in the menu, a question in the AI stage).
void mockSpeak(Services& services, store::Connection& db, std::int64_t tenantId, std::int64_t callId,
               const std::string& text);

// Runs the quality check of an ended call and stores its result (已完成 or 分析失败). Blocks on the model.
void analyse(Services& services, std::int64_t tenantId, std::int64_t callId);

// Reads the model's answer: a JSON object with score (0–100), tags, summary and note, possibly inside a
// fenced block or surrounded by text. Nothing when no such object is found.
struct QualityResult {
    int score = 0;
    boost::json::array tags;
    std::string summary, note;
};
std::optional<QualityResult> parseQuality(const std::string& reply);

} // namespace qvo::voice
