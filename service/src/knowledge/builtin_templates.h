#pragma once
// The platform's built-in industry templates: real question-and-answer sets a new tenant can import
// in one step. Questions hold one phrasing per line, as knowledge entries do.
#include <span>
#include <string_view>

namespace qvo::knowledge {

struct TemplateEntry {
    std::string_view category;
    std::string_view question;
    std::string_view answer;
};

struct BuiltinTemplate {
    std::string_view key;
    std::string_view name;
    std::string_view industry;
    std::string_view description;
    std::span<const TemplateEntry> entries;
};

std::span<const BuiltinTemplate> builtinTemplates();
const BuiltinTemplate *findBuiltinTemplate(std::string_view key);

} // namespace qvo::knowledge
