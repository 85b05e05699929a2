#pragma once
// Template variables in node texts: {customer} (the customer's message), {node_ID.output} (a node's
// result text) and {node_ID.json.a.b} (a field of a node's JSON answer). Each value is escaped for where
// it lands, so what a customer typed cannot change the shape of a request built from it.
#include <boost/json.hpp>

#include <map>
#include <string>
#include <string_view>

namespace qvo::flows {

enum class Escape {
    None,         // reply text shown to the customer
    UrlComponent, // percent-encoded: cannot add a path, query, host or fragment
    JsonString,   // inside a JSON string literal: quotes, backslashes and control characters escaped
    HeaderValue,  // a header value: line breaks and other control characters dropped
};

struct NodeOutput {
    std::string text;          // .output
    boost::json::value parsed; // .json.* (null when the output is not JSON)
};

struct TemplateValues {
    std::string customer;
    std::map<std::string, NodeOutput> outputs; // node id → result
};

std::string renderTemplate(std::string_view text, const TemplateValues& values, Escape escape);

std::string escapeValue(std::string_view value, Escape escape);

} // namespace qvo::flows
