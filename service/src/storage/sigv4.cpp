/*
 * Computes SigV4 signatures from a request's parts. canonicalRequest joins method, path, sorted
 * query, header lines, signed-header list and payload hash; signature hashes that into the string
 * to sign and HMACs it with a key derived from the secret through date, region, service and
 * "aws4_request". authorizationHeader wraps the signature with the credential scope and header
 * list. Headers come from a std::map, so names are in byte order, and the canonical lines and the
 * SignedHeaders list must both follow that same order.
 */
#include "storage/sigv4.h"

#include <sodium.h>

#include <vector>

namespace qvo::storage {

namespace {

std::string hex(const unsigned char* data, std::size_t size) {
    // sodium_bin2hex writes a terminating NUL, so the string is one byte longer and that byte is
    // popped afterwards.
    std::string out(size * 2 + 1, '\0');
    sodium_bin2hex(out.data(), out.size(), data, size);
    out.pop_back();
    return out;
}

// Strips outer spaces and tabs and collapses each inner run to one space: "  a \t b " becomes "a
// b"; an all-blank value becomes empty.
std::string trimmed(std::string_view s) {
    auto start = s.find_first_not_of(" \t");
    if (start == std::string_view::npos) return {};
    auto end = s.find_last_not_of(" \t");
    std::string out;
    bool blank = false;
    for (char c : s.substr(start, end - start + 1)) {
        if (c == ' ' || c == '\t') {
            if (!blank) out.push_back(' ');
            blank = true;
        } else {
            out.push_back(c);
            blank = false;
        }
    }
    return out;
}

// Names joined in map order, the same order the canonical header lines use; a mismatch would
// change the signature.
std::string signedHeaderList(const SigV4Request& request) {
    std::string out;
    for (const auto& [name, value] : request.headers) {
        if (!out.empty()) out.push_back(';');
        out += name;
    }
    return out;
}

// The first 8 characters of the timestamp, "YYYYMMDD".
std::string scopeDate(std::string_view amzDate) {
    return std::string(amzDate.substr(0, 8));
}

std::string scope(const SigV4Credentials& c, std::string_view amzDate) {
    return scopeDate(amzDate) + "/" + c.region + "/" + c.service + "/aws4_request";
}

} // namespace

std::string sha256Hex(std::string_view data) {
    unsigned char out[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(out, reinterpret_cast<const unsigned char*>(data.data()), data.size());
    return hex(out, sizeof out);
}

std::string hmacSha256(std::string_view key, std::string_view data) {
    crypto_auth_hmacsha256_state state;
    // The streaming HMAC API takes a key of any length, which the derivation chain needs for its
    // first, secret-based key.
    crypto_auth_hmacsha256_init(&state, reinterpret_cast<const unsigned char*>(key.data()), key.size());
    crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char*>(data.data()), data.size());
    std::string out(crypto_auth_hmacsha256_BYTES, '\0');
    crypto_auth_hmacsha256_final(&state, reinterpret_cast<unsigned char*>(out.data()));
    // Raw 32 bytes, fed to the next HMAC as its key.
    return out;
}

std::string uriEncode(std::string_view s, bool encodeSlash) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        // Unreserved characters pass through; every other byte, non-ASCII included, becomes '%'
        // and two upper-case hex digits: space gives "%20", byte 0xC3 gives "%C3".
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                     c == '_' || c == '.' || c == '~' || (c == '/' && !encodeSlash);
        if (plain) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(digits[c >> 4]);
            out.push_back(digits[c & 15]);
        }
    }
    return out;
}

std::string canonicalRequest(const SigV4Request& request) {
    std::string query;
    // An empty query map yields an empty line, as the format still requires the line.
    for (const auto& [name, value] : request.query) { // std::map keeps names sorted
        if (!query.empty()) query.push_back('&');
        query += uriEncode(name, true) + "=" + uriEncode(value, true);
    }
    std::string headers;
    for (const auto& [name, value] : request.headers) headers += name + ":" + trimmed(value) + "\n";
    // Each header line already ends in "\n"; the extra "\n" after them gives the blank line before
    // the signed-header list.
    return request.method + "\n" + request.path + "\n" + query + "\n" + headers + "\n" +
           signedHeaderList(request) + "\n" + request.payloadHash;
}

std::string signature(const SigV4Request& request, const SigV4Credentials& credentials,
                      std::string_view amzDate) {
    const std::string toSign = "AWS4-HMAC-SHA256\n" + std::string(amzDate) + "\n" +
                               scope(credentials, amzDate) + "\n" + sha256Hex(canonicalRequest(request));
    // Each step keys the next HMAC with the previous result: secret, then date, region, service
    // and "aws4_request".
    std::string key = hmacSha256("AWS4" + credentials.secretAccessKey, scopeDate(amzDate));
    key = hmacSha256(key, credentials.region);
    key = hmacSha256(key, credentials.service);
    key = hmacSha256(key, "aws4_request");
    const std::string sig = hmacSha256(key, toSign);
    // 32 raw bytes become 64 hex characters.
    return hex(reinterpret_cast<const unsigned char*>(sig.data()), sig.size());
}

std::string authorizationHeader(const SigV4Request& request, const SigV4Credentials& credentials,
                                std::string_view amzDate) {
    return "AWS4-HMAC-SHA256 Credential=" + credentials.accessKeyId + "/" + scope(credentials, amzDate) +
           ", SignedHeaders=" + signedHeaderList(request) +
           ", Signature=" + signature(request, credentials, amzDate);
}

std::string regionOfHost(std::string_view host) {
    // A port is dropped first: "minio.local:9000" becomes "minio.local".
    auto colon = host.find(':');
    if (colon != std::string_view::npos) host = host.substr(0, colon);
    std::vector<std::string_view> labels;
    size_t start = 0;
    // The `<=` bound lets a trailing empty label be pushed, and gives one empty label for an empty
    // host.
    while (start <= host.size()) {
        auto dot = host.find('.', start);
        if (dot == std::string_view::npos) dot = host.size();
        labels.push_back(host.substr(start, dot - start));
        start = dot + 1;
    }
    // "s3.eu-west-1.amazonaws.com" gives "eu-west-1"; "s3.amazonaws.com" is excluded here and,
    // with only 3 labels, falls to "us-east-1".
    if (labels.size() >= 3 && labels[0] == "s3" && labels[1] != "amazonaws") return std::string(labels[1]);
    // "oss-cn-hangzhou.example.com" gives "oss-cn-hangzhou", the whole first label.
    if (labels.size() >= 3 && labels[0].starts_with("oss-")) return std::string(labels[0]);
    // "x.s3.r1.example.com" has "s3" as its second label and gives "r1".
    if (labels.size() >= 4 && labels[1] == "s3") return std::string(labels[2]); // bucket-less virtual names
    return "us-east-1";
}

} // namespace qvo::storage
