/*
 * Fills the English and Chinese customer and agent placeholders by plain string replacement, one
 * key after another.
 */
#include "quickreplies/variables.h"

#include <utility>

namespace qvo::quickreplies {

std::string fillVariables(std::string text, const std::string& customer, const std::string& agent) {
    for (auto [key, value] : {std::pair{std::string("{customer_name}"), customer}, {std::string("{客户称呼}"), customer},
                              {std::string("{agent_name}"), agent}, {std::string("{坐席昵称}"), agent}})
        for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
            text.replace(at, key.size(), value);
    return text;
}

} // namespace qvo::quickreplies
