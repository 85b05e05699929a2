/*
 * Expands {…} placeholders. renderTemplate scans the text, lookup turns a name into a value,
 * jsonFieldText follows dotted paths into a node's parsed JSON, and escapeValue escapes each
 * substituted value for where it lands. Literal text is never escaped, and unknown names or an
 * unclosed brace are copied as written.
 */
#include "flows/flow_template.h"

#include <cstdio>
#include <optional>

namespace qvo::flows {
namespace json = boost::json;

namespace {

// Each dotted segment is an object key or a decimal array index; for example, "items.0.name" reads
// the name of the first item. A missing step gives empty text. Strings come back raw, null as
// empty, and other values as serialized JSON.
std::string jsonFieldText(const json::value& root, std::string_view path) {
    const json::value* v = &root;
    while (!path.empty()) {
        auto dot = path.find('.');
        auto key = path.substr(0, dot);
        if (v->is_object()) {
            v = v->as_object().if_contains(key);
        } else if (v->is_array()) {
            std::size_t index = 0;
            for (char c : key) {
                // A non-digit segment against an array gives empty text.
                if (c < '0' || c > '9') return {};
                index = index * 10 + static_cast<std::size_t>(c - '0');
            }
            v = index < v->as_array().size() ? &v->as_array()[index] : nullptr;
        } else {
            return {};
        }
        if (!v) return {};
        path = dot == std::string_view::npos ? std::string_view() : path.substr(dot + 1);
    }
    if (v->is_string()) return std::string(v->as_string());
    if (v->is_null()) return {};
    return json::serialize(*v);
}

// The value of one variable name (between the braces), or nothing when it is not a variable.
std::optional<std::string> lookup(std::string_view name, const TemplateValues& values) {
    // nullopt, meaning the braces stay literal, is returned only for names that are not variables.
    // A variable naming an unknown node yields an empty string.
    if (name == "customer") return values.customer;
    if (name.substr(0, 5) != "node_") return std::nullopt;
    auto rest = name.substr(5);
    auto dot = rest.find('.');
    if (dot == std::string_view::npos) return std::nullopt;
    auto id = std::string(rest.substr(0, dot));
    auto what = rest.substr(dot + 1);
    auto it = values.outputs.find(id);
    // For {node_7.output} the id is "7" and what is "output"; the id runs up to the first dot.
    if (what == "output") return it == values.outputs.end() ? std::string() : it->second.text;
    if (what.substr(0, 5) == "json.") {
        if (it == values.outputs.end()) return std::string();
        return jsonFieldText(it->second.parsed, what.substr(5));
    }
    return std::nullopt;
}

} // namespace

std::string escapeValue(std::string_view value, Escape escape) {
    std::string out;
    switch (escape) {
    case Escape::None:
        return std::string(value);
    case Escape::UrlComponent:
        // Unreserved characters are kept; every other byte becomes uppercase %XX. A space gives
        // %20, and a multibyte UTF-8 character gives one %XX for each byte.
        for (unsigned char c : value) {
            if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                c == '_' || c == '.' || c == '~') {
                out += static_cast<char>(c);
            } else {
                char buf[4];
                std::snprintf(buf, sizeof buf, "%%%02X", c);
                out += buf;
            }
        }
        return out;
    case Escape::JsonString: {
        // Serializes the value as a quoted JSON string, then strips the surrounding quotes.
        auto quoted = json::serialize(json::value(json::string(value)));
        return quoted.substr(1, quoted.size() - 2);
    }
    case Escape::HeaderValue:
        // Drops bytes below 0x20 and DEL; bytes from 0x80 up are kept, so UTF-8 text survives.
        for (unsigned char c : value)
            if (c >= 0x20 && c != 0x7f) out += static_cast<char>(c);
        return out;
    }
    return out;
}

std::string renderTemplate(std::string_view text, const TemplateValues& values, Escape escape) {
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == '{') {
            // The first '}' closes the placeholder, and braces do not nest. For "{a{customer}",
            // the name "a{customer" is not a variable, so '{' is copied and the scan resumes at
            // 'a', then expands {customer}.
            auto close = text.find('}', i + 1);
            if (close != std::string_view::npos) {
                if (auto v = lookup(text.substr(i + 1, close - i - 1), values)) {
                    out += escapeValue(*v, escape);
                    i = close + 1;
                    continue;
                }
            }
        }
        out += text[i++];
    }
    return out;
}

} // namespace qvo::flows
