/*
 * Maps stored codes of hand-over triggers, message senders, flow runs and tickets to Chinese
 * display labels. Each function keeps its own static map, built on its first call, and passes it
 * to lookup, so an unknown or empty code is returned unchanged.
 */
#include "analytics/labels.h"

#include <map>

namespace qvo::analytics {

namespace {
// Returns the code itself when the map has no entry, so a new code still shows, just untranslated.
std::string lookup(const std::map<std::string, std::string>& names, const std::string& code) {
    auto it = names.find(code);
    return it == names.end() ? code : it->second;
}
} // namespace

std::string triggerLabel(const std::string& code) {
    static const std::map<std::string, std::string> names = {
        {"manual", "手动"},           {"explicit_request", "明确要求"}, {"negative_emotion", "负面情绪"},
        {"emergency_safety", "紧急安全"}, {"quota", "配额超限"},         {"ai_disabled", "AI 未开启"},
        {"keyword", "关键词"},        {"flow", "流程转人工"}};
    return lookup(names, code);
}

std::string senderLabel(const std::string& code) {
    static const std::map<std::string, std::string> names = {
        {"customer", "客户"}, {"ai", "AI"}, {"agent", "人工"}, {"system", "系统"}};
    return lookup(names, code);
}

std::string flowStatusLabel(const std::string& code) {
    static const std::map<std::string, std::string> names = {
        {"completed", "已完成"}, {"failed", "失败"}, {"transferred", "已转人工"}, {"pending_approval", "待审批"},
        {"running", "运行中"}, {"waiting", "等待中"}, {"rejected", "已驳回"}};
    return lookup(names, code);
}

std::string ticketStatusLabel(const std::string& code) {
    static const std::map<std::string, std::string> names = {
        {"open", "待处理"}, {"processing", "处理中"}, {"resolved", "已解决"}, {"closed", "已关闭"}};
    return lookup(names, code);
}

std::string ticketPriorityLabel(const std::string& code) {
    static const std::map<std::string, std::string> names = {
        {"low", "低"}, {"normal", "普通"}, {"high", "高"}, {"urgent", "紧急"}};
    return lookup(names, code);
}

} // namespace qvo::analytics
