#pragma once
// The variables a quick reply may carry, filled with the conversation's customer and the agent's name.
#include <string>

namespace qvo::quickreplies {

// Replaces {customer_name}/{客户称呼} and {agent_name}/{坐席昵称}; other braces stay as written.
std::string fillVariables(std::string text, const std::string& customer, const std::string& agent);

} // namespace qvo::quickreplies
