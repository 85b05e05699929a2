#pragma once
// Inspection of one message text against a tenant's rules: which level it reaches, with tags, a
// risk score and a note naming what hit. Pure: no database, no clock.

#include <string>
#include <string_view>
#include <vector>

namespace qvo::quality {

// A tenant's inspection switches (the defaults are those of a tenant that never saved any).
struct Rules {
    bool enabled = true;        // inspect at all (checked by the caller, not by inspectText)
    bool sensitive = true;      // sensitive words raise "flag"
    bool agentSelfCheck = true; // agents' messages are inspected too (checked by the caller)
    bool negativeBlock = false; // negative emotion raises "block" instead of "flag"
    int emotionExclam = 4;      // a run of this many ! ? ！ ？ counts as heated emotion

    bool operator==(const Rules&) const = default;
};

inline constexpr int kMinEmotionExclam = 1;
inline constexpr int kMaxEmotionExclam = 20;

enum class Level { none, watch, flag, block };

// "watch", "flag", "block"; empty for none.
std::string_view levelName(Level level);

struct Verdict {
    Level level = Level::none;
    int score = 0;                 // 0 when nothing hit, else 1..100; every block outranks every flag, and so on
    std::vector<std::string> tags; // in order of severity
    std::string note;              // e.g. "命中：退钱、骗子"
    bool hit() const { return level != Level::none; }
};

Verdict inspectText(std::string_view text, const Rules& rules);

// The longest run of consecutive exclamation or question marks, ASCII or full-width.
int longestMarkRun(std::string_view text);

} // namespace qvo::quality
