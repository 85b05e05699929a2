#pragma once
// Industry intent templates: example intents with real customer sentences, imported on request.
#include <string>
#include <vector>

namespace qvo::automation {

struct IntentTemplateIntent {
    std::string name;
    std::vector<std::string> samples;
};

struct IntentTemplate {
    std::string industry;
    std::string description;
    std::vector<IntentTemplateIntent> intents;
};

const std::vector<IntentTemplate>& intentTemplates();

} // namespace qvo::automation
