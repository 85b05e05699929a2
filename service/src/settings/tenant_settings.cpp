/*
 * Validates and stores a tenant's settings against a fixed table of known keys, each with a kind,
 * limits and a label for messages. checkSettings looks each key up in kRules and normalizes its
 * value through checkValue, throwing 400 on the first unknown key or bad value. saveSettings
 * merges the normalized pairs into the stored settings object and writes it back as one JSON text.
 * answerSettings reads that object back and turns the switch kinds into the forms the page
 * expects; validIconValue is also used on its own for launcher icon values.
 */
#include "settings/tenant_settings.h"

#include "admin/fields.h"
#include "conversation/engine.h"
#include "http/error.h"
#include "outbound/url.h"
#include "store/database.h"

#include <algorithm>
#include <charconv>
#include <optional>

namespace qvo::settings {

namespace json = boost::json;

namespace {

// The kind decides both how a value is checked and the text form it is stored in.
enum class Kind {
    Text,         // free text up to `max` characters
    Lines,        // quick questions: at most four non-empty lines
    TrueFalse,    // switch stored as "true"/"false", answered as a JSON boolean
    OneZero,      // switch stored as "1"/"0", answered as a JSON boolean ("on unless false")
    OneZeroText,  // switch stored and answered as the text "1"/"0"
    Number,       // whole number in [min, max]
    OptionalNumber, // the same, or empty
    Colour,       // #rgb or #rrggbb
    Position,     // one of the four corners
    Icon,         // emoji, short text, or image address
};

struct KeyRule {
    std::string_view key;
    Kind kind;
    std::int64_t min = 0;
    // For Text and Lines, max counts characters through charCount; for Number kinds min and max
    // bound the value; the other kinds ignore both.
    std::int64_t max = 0; // characters for texts
    std::string_view label;
};

constexpr KeyRule kRules[] = {
    {"welcome_zh", Kind::Text, 0, 500, "欢迎语"},
    {"welcome_en", Kind::Text, 0, 500, "欢迎语"},
    {"quick_questions_zh", Kind::Lines, 0, 400, "快捷问题"},
    {"quick_questions_en", Kind::Lines, 0, 400, "快捷问题"},
    {"fallback_zh", Kind::Text, 0, 500, "兜底话术"},
    {"fallback_en", Kind::Text, 0, 500, "兜底话术"},
    {"ai_enabled", Kind::TrueFalse, 0, 0, "AI 自动应答"},
    {"kb_miss_handoff", Kind::OneZero, 0, 0, "知识库未命中优先转人工"},
    {"auto_accept_single_agent", Kind::OneZero, 0, 0, "唯一在线坐席自动接入"},
    {"waiting_idle_close_enabled", Kind::OneZero, 0, 0, "排队会话自动结束"},
    {"waiting_idle_close_minutes", Kind::OptionalNumber, 0, 1440, "排队会话自动结束（分钟）"},
    {"widget_width", Kind::Number, 300, 520, "窗口宽度"},
    {"widget_height", Kind::Number, 360, 800, "窗口高度"},
    {"widget_primary_color", Kind::Colour, 0, 0, "主题色"},
    {"widget_position", Kind::Position, 0, 0, "悬浮位置"},
    {"widget_auto_open", Kind::Number, 0, 60, "自动弹窗延迟"},
    {"widget_title_zh", Kind::Text, 0, 40, "窗口标题"},
    {"widget_title_en", Kind::Text, 0, 40, "窗口标题"},
    {"widget_subtitle_zh", Kind::Text, 0, 80, "副标题"},
    {"widget_subtitle_en", Kind::Text, 0, 80, "副标题"},
    {"widget_bubble_text_zh", Kind::Text, 0, 40, "悬浮气泡文案"},
    {"widget_bubble_text_en", Kind::Text, 0, 40, "悬浮气泡文案"},
    {"widget_quick_limit", Kind::Number, 1, 4, "快捷问题显示数量"},
    {"widget_quick_label_zh", Kind::Text, 0, 40, "快捷问题区标签"},
    {"widget_quick_label_en", Kind::Text, 0, 40, "快捷问题区标签"},
    {"widget_bg_color", Kind::Colour, 0, 0, "窗口背景色"},
    {"widget_phone_verify", Kind::OneZeroText, 0, 0, "手机号 + 验证码留资"},
    {"widget_launcher_icon", Kind::Icon, 0, 0, "浮动图标"},
    {"widget_offset_x", Kind::Number, 0, 200, "水平边距"},
    {"widget_offset_y", Kind::Number, 0, 200, "垂直边距"},
    {"log_retention_days", Kind::Number, 180, 3650, "日志留存天数"},
};

// A linear scan over the table; an unknown key gives nullptr, which checkSettings rejects.
const KeyRule* findRule(std::string_view key) {
    for (const auto& rule : kRules)
        if (rule.key == key)
            return &rule;
    return nullptr;
}

using admin::charCount;
using admin::trimmed;

// The message is the label, the key in full-width parentheses, then the reason, e.g.
// "窗口宽度（widget_width）须为 300 到 520 之间的整数".
[[noreturn]] void bad(const KeyRule& rule, const std::string& why) {
    http::badRequest(std::string(rule.label) + "（" + std::string(rule.key) + "）" + why);
}

// Only these four spellings are accepted, so "on" or "yes" is refused; callers trim the value
// first.
std::optional<bool> readSwitch(std::string_view value) {
    if (value == "1" || value == "true")
        return true;
    if (value == "0" || value == "false")
        return false;
    return std::nullopt;
}

// The end check rejects trailing text such as "12px"; from_chars also refuses a leading '+',
// spaces and values beyond int64, while "-5" parses.
std::optional<std::int64_t> readWholeNumber(std::string_view text) {
    std::int64_t number = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return number;
}

bool isHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// "#0af" and "#00AAFF" pass; "#00aaf" fails on length even though every digit is hex.
bool validColour(std::string_view value) {
    return (value.size() == 4 || value.size() == 7) && value[0] == '#' &&
           std::all_of(value.begin() + 1, value.end(), isHex);
}

// The first matching prefix decides: the rest must be non-empty, free of "..", and made only of
// letters, digits, '.', '-', '_' and '/'.
bool serviceFilePath(std::string_view value) {
    for (std::string_view prefix : {"/api/uploads/", "/api/files/"}) {
        if (!value.starts_with(prefix))
            continue;
        auto rest = value.substr(prefix.size());
        return !rest.empty() && rest.find("..") == std::string_view::npos &&
               std::all_of(rest.begin(), rest.end(), [](char c) {
                   return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_' || c == '/';
               });
    }
    return false;
}

std::string checkValue(const KeyRule& rule, const std::string& raw) {
    switch (rule.kind) {
    case Kind::Text:
        if (charCount(raw) > static_cast<std::size_t>(rule.max))
            bad(rule, "最多 " + std::to_string(rule.max) + " 个字");
        // Text is stored as sent, untrimmed.
        return raw;
    case Kind::Lines: {
        if (charCount(raw) > static_cast<std::size_t>(rule.max))
            bad(rule, "最多 " + std::to_string(rule.max) + " 个字");
        // Counts lines that are non-empty after trimming. Example: "a\n\n b\n" splits into "a",
        // "", " b", "" and counts 2; the final empty piece after a trailing newline is checked too
        // and not counted.
        int lines = 0;
        std::size_t start = 0;
        while (start <= raw.size()) {
            auto end = raw.find('\n', start);
            if (!trimmed(raw.substr(start, end == std::string::npos ? std::string::npos : end - start)).empty())
                ++lines;
            if (end == std::string::npos)
                break;
            start = end + 1;
        }
        if (lines > 4)
            bad(rule, "最多 4 个");
        return raw;
    }
    case Kind::TrueFalse:
    case Kind::OneZero:
    case Kind::OneZeroText: {
        // Whatever spelling was sent, TrueFalse is stored as "true"/"false" and both one-zero
        // kinds as "1"/"0"; "true" for kb_miss_handoff is stored as "1".
        auto on = readSwitch(trimmed(raw));
        if (!on)
            bad(rule, "须为开或关");
        if (rule.kind == Kind::TrueFalse)
            return *on ? "true" : "false";
        return *on ? "1" : "0";
    }
    case Kind::OptionalNumber:
        // An empty optional number is stored as an empty string; anything else must pass the
        // Number check below.
        if (trimmed(raw).empty())
            return "";
        [[fallthrough]];
    case Kind::Number: {
        auto number = readWholeNumber(trimmed(raw));
        if (!number || *number < rule.min || *number > rule.max)
            bad(rule, "须为 " + std::to_string(rule.min) + " 到 " + std::to_string(rule.max) + " 之间的整数");
        // Re-formatting gives one stored form: " 060 " is stored as "60".
        return std::to_string(*number);
    }
    case Kind::Colour: {
        auto value = trimmed(raw);
        if (!validColour(value))
            bad(rule, "须为 #rgb 或 #rrggbb 格式的颜色");
        // Stored trimmed, with the case of its hex digits kept.
        return value;
    }
    case Kind::Position: {
        auto value = trimmed(raw);
        if (value != "top-left" && value != "top-right" && value != "bottom-left" && value != "bottom-right")
            bad(rule, "须为 top-left、top-right、bottom-left 或 bottom-right");
        return value;
    }
    case Kind::Icon: {
        auto value = trimmed(raw);
        if (!validIconValue(value))
            bad(rule, "须为表情、不超过 8 个字的文字、http(s) 图片地址或本站上传的图片");
        return value;
    }
    }
    // Reached only for a kind missing from the switch; the raw value is returned.
    return raw;
}

} // namespace

bool validIconValue(std::string_view value) {
    if (value.empty())
        return true;
    std::string lower(value.substr(0, 8));
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (lower.starts_with("http://") || lower.starts_with("https://"))
        return value.size() <= 1000 && outbound::parseUrl(value).has_value();
    if (value.starts_with("/"))
        return serviceFilePath(value);
    // A short text or emoji: nothing that looks like a scheme or markup.
    return charCount(value) <= 8 && value.find(':') == std::string_view::npos &&
           value.find('<') == std::string_view::npos && value.find('>') == std::string_view::npos;
}

KeyValues checkSettings(const KeyValues& pairs) {
    KeyValues out;
    // The output keeps the input order and any duplicates; the input is not changed.
    for (const auto& [key, value] : pairs) {
        const KeyRule* rule = findRule(key);
        if (!rule)
            http::badRequest("未知的设置项：" + key.substr(0, 64));
        out.emplace_back(key, checkValue(*rule, value));
    }
    return out;
}

void saveSettings(store::Connection& db, std::int64_t tenantId, const KeyValues& checked) {
    // Keys not being saved keep their stored values, and the whole object is written back in one
    // UPDATE within the caller's transaction.
    auto stored = conversation::tenantSettings(db, tenantId);
    for (const auto& [key, value] : checked)
        stored[key] = value;
    db.exec("UPDATE tenants SET settings = ? WHERE id = ?", json::serialize(stored), tenantId);
}

json::object answerSettings(store::Connection& db, std::int64_t tenantId) {
    auto stored = conversation::tenantSettings(db, tenantId);
    json::object out;
    // Stored keys absent from kRules are answered as stored; only the switch kinds are reshaped,
    // with settingOn deciding on or off.
    for (const auto& [key, value] : stored) {
        const KeyRule* rule = findRule(key);
        if (rule && (rule->kind == Kind::TrueFalse || rule->kind == Kind::OneZero)) {
            out[key] = conversation::settingOn(stored, key);
            continue;
        }
        if (rule && rule->kind == Kind::OneZeroText) {
            out[key] = conversation::settingOn(stored, key) ? "1" : "0";
            continue;
        }
        out[key] = value;
    }
    // company_id is set last, so it overrides any stored key of that name.
    out["company_id"] = tenantId;
    return out;
}

} // namespace qvo::settings
