/*
 * Turns a raw RFC 5322 message into a Mail. split separates the unfolded headers from the body,
 * and collect walks multipart bodies depth first, keeping the first text/plain and the first
 * text/html part. decodeBody undoes the transfer encoding, and toUtf8 converts the charset. From
 * and Subject values pass through decodeWords to decode encoded words. Each Part body is a
 * string_view into the raw message, so the input must outlive each Part.
 */
#include "channels/mime.h"

#include "util/base64.h"

#include <iconv.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <vector>

namespace qvo::channels::mime {

namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

// Strips spaces, tabs, CR and LF from both ends; input that is all whitespace gives an empty
// string.
std::string trim(std::string_view s) {
    auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string_view::npos) return {};
    auto e = s.find_last_not_of(" \t\r\n");
    return std::string(s.substr(b, e - b + 1));
}

struct Part {
    std::map<std::string, std::string> headers; // lower-case names, unfolded values
    std::string_view body;
};

// Headers end at the first empty line and the rest is the body, which is empty when no blank line
// follows the headers. A folded line joins the previous value with one space, a line without a
// colon is dropped, and when a name repeats only its first value is kept.
Part split(std::string_view raw) {
    Part p;
    std::size_t pos = 0;
    std::string name, value;
    auto flush = [&] {
        if (!name.empty() && !p.headers.count(name)) p.headers[name] = trim(value);
        name.clear();
        value.clear();
    };
    while (pos < raw.size()) {
        auto eol = raw.find('\n', pos);
        if (eol == std::string_view::npos) eol = raw.size();
        auto line = raw.substr(pos, eol - pos);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        pos = eol + 1;
        if (line.empty()) break;
        if (line[0] == ' ' || line[0] == '\t') {
            value += " " + trim(line);
            continue;
        }
        flush();
        auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        name = lower(trim(line.substr(0, colon)));
        value = std::string(line.substr(colon + 1));
    }
    flush();
    p.body = pos < raw.size() ? raw.substr(pos) : std::string_view();
    return p;
}

// A parameter of a structured header value: charset="gbk", boundary=xyz.
std::string param(const std::string& value, const std::string& key) {
    auto l = lower(value);
    auto at = l.find(key + "=");
    // A match counts only at the start of the value or after ';', a space or a tab, so a lookup of
    // "charset" skips "xcharset=".
    while (at != std::string::npos && at > 0 && !(l[at - 1] == ';' || l[at - 1] == ' ' || l[at - 1] == '\t'))
        at = l.find(key + "=", at + 1);
    if (at == std::string::npos) return {};
    // The match is found on a lower-cased copy but the value is cut from the original, so a
    // boundary keeps its case; an unterminated quote takes the rest of the value.
    auto start = at + key.size() + 1;
    if (start < value.size() && value[start] == '"') {
        auto end = value.find('"', start + 1);
        return value.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
    }
    auto end = value.find_first_of("; \t", start);
    return value.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// Answers -1 for a character that is not a hex digit, which makes quotedPrintable keep a malformed
// '=' as it is.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "=4A" becomes the single byte 0x4A, and an '=' before CR/LF is a soft line break dropped
// together with its line end. With underscoreIsSpace (the Q encoding of header words), '_' becomes
// a space.
std::string quotedPrintable(std::string_view s, bool underscoreIsSpace) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c == '=' && i + 1 < s.size() && (s[i + 1] == '\n' || s[i + 1] == '\r')) { // soft line break
            i += (s[i + 1] == '\r' && i + 2 < s.size() && s[i + 2] == '\n') ? 2 : 1;
        } else if (c == '=' && i + 2 < s.size() && hexValue(s[i + 1]) >= 0 && hexValue(s[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2])));
            i += 2;
        } else if (c == '_' && underscoreIsSpace) {
            out.push_back(' ');
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// Whitespace, including the line breaks of wrapped bodies, is removed before decoding; input that
// does not decode gives an empty string.
std::string base64Body(std::string_view s) {
    std::string compact;
    for (char c : s)
        if (!std::isspace(static_cast<unsigned char>(c))) compact.push_back(c);
    return util::fromBase64(compact).value_or("");
}

// A missing or unknown transfer encoding passes the body through unchanged; a missing charset
// parameter leaves the bytes unconverted in toUtf8.
std::string decodeBody(const Part& p) {
    auto encoding = lower(trim(p.headers.count("content-transfer-encoding") ? p.headers.at("content-transfer-encoding") : ""));
    std::string bytes = encoding == "base64"             ? base64Body(p.body)
                        : encoding == "quoted-printable" ? quotedPrintable(p.body, false)
                                                         : std::string(p.body);
    auto type = p.headers.count("content-type") ? p.headers.at("content-type") : "text/plain";
    return toUtf8(bytes, param(type, "charset"));
}

// Drops everything from '<' to '>', and by their first four characters turns <br>, <br/, <p>, </p>
// and <div into line breaks.
std::string stripHtml(const std::string& html) {
    std::string out;
    bool inTag = false;
    for (std::size_t i = 0; i < html.size(); ++i) {
        char c = html[i];
        if (c == '<') {
            inTag = true;
            auto tag = lower(html.substr(i, 4));
            if (tag == "<br>" || tag == "<br/" || tag == "<p>" || tag == "</p>" || tag == "<div") out.push_back('\n');
        } else if (c == '>') {
            inTag = false;
        } else if (!inTag) {
            out.push_back(c);
        }
    }
    static const std::pair<std::string, std::string> entities[] = {
        {"&nbsp;", " "}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&amp;", "&"}};
    // &amp; is replaced last, so "&amp;lt;" ends as "&lt;" rather than "<"; each search resumes
    // after the inserted text, so that text is not scanned again.
    for (const auto& [from, to] : entities)
        for (auto at = out.find(from); at != std::string::npos; at = out.find(from, at + to.size()))
            out.replace(at, from.size(), to);
    return out;
}

// The best text of a part: text/plain first, else text/html without tags, searched depth first.
void collect(std::string_view raw, std::string& plain, std::string& html, int depth) {
    // Nesting deeper than 8 levels is ignored.
    if (depth > 8) return;
    auto p = split(raw);
    auto type = p.headers.count("content-type") ? p.headers.at("content-type") : "text/plain";
    auto ltype = lower(type);
    auto disposition = lower(p.headers.count("content-disposition") ? p.headers.at("content-disposition") : "");
    if (ltype.rfind("multipart/", 0) == 0) {
        auto boundary = param(type, "boundary");
        if (boundary.empty()) return;
        // Each part starts after "--boundary". The first newline after the marker ends the
        // delimiter line, and "--boundary--" closes the multipart.
        std::string marker = "--" + boundary;
        auto pos = p.body.find(marker);
        while (pos != std::string_view::npos) {
            pos += marker.size();
            if (p.body.substr(pos, 2) == "--") break;
            auto next = p.body.find(marker, pos);
            auto chunk = p.body.substr(pos, next == std::string_view::npos ? std::string_view::npos : next - pos);
            auto nl = chunk.find('\n');
            if (nl != std::string_view::npos) collect(chunk.substr(nl + 1), plain, html, depth + 1);
            pos = next;
        }
        return;
    }
    // An attachment is never used as the message text, even when it is text/plain.
    if (disposition.rfind("attachment", 0) == 0) return;
    // Only the first text/plain and the first text/html found depth first are kept, and parse then
    // prefers the plain one whatever their order.
    if (ltype.rfind("text/plain", 0) == 0 && plain.empty()) plain = decodeBody(p);
    else if (ltype.rfind("text/html", 0) == 0 && html.empty()) html = decodeBody(p);
}

// Takes the last <...> pair as the address and what comes before it as the name, without
// surrounding quotes. Without brackets, the whole value is the address and name is left as given.
// The address is always lower-cased.
void splitAddress(const std::string& from, std::string& name, std::string& address) {
    auto lt = from.rfind('<');
    auto gt = from.rfind('>');
    if (lt != std::string::npos && gt != std::string::npos && gt > lt) {
        address = trim(from.substr(lt + 1, gt - lt - 1));
        name = trim(from.substr(0, lt));
        if (name.size() >= 2 && name.front() == '"' && name.back() == '"') name = name.substr(1, name.size() - 2);
    } else {
        address = trim(from);
    }
    address = lower(address);
}

} // namespace

// A charset iconv cannot open returns the input unchanged.
std::string toUtf8(std::string_view text, std::string_view charset) {
    auto cs = lower(charset);
    if (cs.empty() || cs == "utf-8" || cs == "utf8" || cs == "us-ascii" || cs == "ascii") return std::string(text);
    if (cs == "gb2312" || cs == "gbk") cs = "gb18030"; // the superset decodes what senders label as either
    iconv_t cd = iconv_open("UTF-8//IGNORE", cs.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::string(text);
    // Four output bytes per input byte, plus some slack, covers UTF-8 growth; if iconv still fails
    // for another reason, the loop stops and keeps what was converted so far.
    std::string in(text), out(text.size() * 4 + 16, '\0');
    char* inp = in.data();
    char* outp = out.data();
    size_t inLeft = in.size(), outLeft = out.size();
    while (inLeft > 0) {
        if (iconv(cd, &inp, &inLeft, &outp, &outLeft) == static_cast<size_t>(-1)) {
            if (errno == EILSEQ || errno == EINVAL) { // skip the byte that does not decode
                ++inp;
                --inLeft;
                continue;
            }
            break;
        }
    }
    iconv_close(cd);
    // outLeft is the unused tail, so the result is trimmed to the bytes iconv wrote.
    out.resize(out.size() - outLeft);
    return out;
}

// Each "=?charset?B|Q?payload?=" word is decoded and converted, and other text is copied. E.g.
// "=?UTF-8?Q?a_b?= =?UTF-8?Q?c?=" gives "a bc", because the space between the two words is
// dropped. A word missing its closing "?=" leaves the rest of the header as written.
std::string decodeWords(std::string_view header) {
    std::string out;
    std::size_t pos = 0;
    bool lastWasWord = false;
    while (pos < header.size()) {
        auto start = header.find("=?", pos);
        if (start == std::string_view::npos) {
            out.append(header.substr(pos));
            break;
        }
        auto q1 = header.find('?', start + 2);
        auto q2 = q1 == std::string_view::npos ? q1 : header.find('?', q1 + 1);
        auto end = q2 == std::string_view::npos ? q2 : header.find("?=", q2 + 1);
        if (end == std::string_view::npos) {
            out.append(header.substr(pos));
            break;
        }
        auto between = header.substr(pos, start - pos);
        // Whitespace between two encoded words is not part of the text.
        if (!(lastWasWord && trim(between).empty())) out.append(between);
        auto charset = header.substr(start + 2, q1 - start - 2);
        auto encoding = std::toupper(static_cast<unsigned char>(header[q1 + 1]));
        auto payload = header.substr(q2 + 1, end - q2 - 1);
        // Any encoding letter other than B is read as Q.
        std::string bytes = encoding == 'B' ? base64Body(payload) : quotedPrintable(payload, true);
        out += toUtf8(bytes, charset);
        lastWasWord = true;
        pos = end + 2;
    }
    return out;
}

// Missing headers become empty strings; the body text prefers text/plain over HTML with its tags
// stripped, and is trimmed.
Mail parse(std::string_view raw) {
    Mail m;
    auto top = split(raw);
    auto header = [&](const char* name) { return top.headers.count(name) ? top.headers.at(name) : std::string(); };
    splitAddress(decodeWords(header("from")), m.fromName, m.fromAddress);
    m.subject = trim(decodeWords(header("subject")));
    m.messageId = trim(header("message-id"));
    m.inReplyTo = trim(header("in-reply-to"));
    m.references = trim(header("references"));
    std::string plain, html;
    // collect runs on the whole message again, so the top-level headers decide whether it is
    // multipart.
    collect(raw, plain, html, 0);
    m.text = trim(plain.empty() ? stripHtml(html) : plain);
    return m;
}

} // namespace qvo::channels::mime
