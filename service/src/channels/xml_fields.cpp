/*
 * Reads a field from flat platform XML by plain string search and wraps outgoing text in CDATA.
 * xmlField takes the text from the first "<Name>" to the next "</Name>", so a tag that carries
 * attributes is not matched.
 */
#include "channels/xml_fields.h"

namespace qvo::channels {

namespace {
std::string decodeEntities(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '&') {
            static const std::pair<std::string_view, char> entities[] = {
                {"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}, {"&quot;", '"'}, {"&apos;", '\''}};
            bool done = false;
            // Only these five named entities are decoded; any other "&" sequence is copied as is.
            for (auto [name, ch] : entities)
                if (s.substr(i, name.size()) == name) {
                    out.push_back(ch);
                    i += name.size() - 1;
                    done = true;
                    break;
                }
            if (done) continue;
        }
        out.push_back(s[i]);
    }
    return out;
}
} // namespace

std::string xmlField(std::string_view xml, std::string_view name) {
    std::string open = "<" + std::string(name) + ">";
    std::string close = "</" + std::string(name) + ">";
    auto start = xml.find(open);
    if (start == std::string_view::npos) return {};
    start += open.size();
    auto end = xml.find(close, start);
    if (end == std::string_view::npos) return {};
    auto inner = xml.substr(start, end - start);
    std::string out;
    // One or more CDATA sections, or plain text with entities.
    if (inner.find("<![CDATA[") == std::string_view::npos) return decodeEntities(inner);
    std::size_t pos = 0;
    while ((pos = inner.find("<![CDATA[", pos)) != std::string_view::npos) {
        pos += 9;
        auto stop = inner.find("]]>", pos);
        if (stop == std::string_view::npos) break;
        out.append(inner.substr(pos, stop - pos));
        pos = stop + 3;
    }
    return out;
}

std::string cdata(std::string_view text) {
    std::string out = "<![CDATA[";
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text.substr(i, 3) == "]]>") {
            // Closes the section after "]]" and opens a new one for ">". So "a]]>b" becomes
            // "<![CDATA[a]]]]><![CDATA[>b]]>", which xmlField joins back into "a]]>b".
            out += "]]]]><![CDATA[>";
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out + "]]>";
}

} // namespace qvo::channels
