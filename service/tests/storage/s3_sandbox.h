#pragma once
// A local S3-compatible object store for tests: path-style buckets, PUT/GET/DELETE of objects, and a
// Signature Version 4 check of every request against the one key pair it knows, recomputed from the
// request as received (so a client that signs one thing and sends another is refused, as S3 would).
#include "storage/sigv4.h"
#include "support/loopback_http_server.h"

#include <boost/url.hpp>

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace qvo::test {

class S3Sandbox {
public:
    S3Sandbox(std::string accessKeyId, std::string secret, std::string bucket);

    std::string endpoint() const { return m_server.baseUrl(); }
    int connections() const { return m_server.connections(); }
    // Objects now held: key → bytes.
    std::map<std::string, std::string> objects() const;
    // Requests as "METHOD key status", in order.
    std::vector<std::string> log() const;

private:
    HttpResponseOut handle(const HttpRequestIn& request);
    std::string
    checkSignature(const HttpRequestIn& request) const; // empty when valid, else the S3 error code

    std::string m_accessKeyId;
    std::string m_secret;
    std::string m_bucket;
    mutable std::mutex m_mutex;
    std::map<std::string, std::string> m_objects;
    std::vector<std::string> m_log;
    LoopbackHttpServer m_server;
};

} // namespace qvo::test

namespace qvo::test {

namespace s3sandbox_detail {

inline HttpResponseOut xmlError(unsigned status, const std::string& code) {
    return LoopbackHttpServer::text(status, "<?xml version=\"1.0\"?><Error><Code>" + code + "</Code></Error>",
                                    "application/xml");
}

inline std::string field(const std::string& header, const std::string& name) {
    auto pos = header.find(name + "=");
    if (pos == std::string::npos) return {};
    pos += name.size() + 1;
    auto end = header.find(',', pos);
    return header.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
}

} // namespace s3sandbox_detail

inline S3Sandbox::S3Sandbox(std::string accessKeyId, std::string secret, std::string bucket)
    : m_accessKeyId(std::move(accessKeyId)), m_secret(std::move(secret)), m_bucket(std::move(bucket)),
      m_server([this](const HttpRequestIn& r) { return handle(r); }) {}

inline std::map<std::string, std::string> S3Sandbox::objects() const {
    std::lock_guard lock(m_mutex);
    return m_objects;
}

inline std::vector<std::string> S3Sandbox::log() const {
    std::lock_guard lock(m_mutex);
    return m_log;
}

inline std::string S3Sandbox::checkSignature(const HttpRequestIn& request) const {
    const std::string auth(request[boost::beast::http::field::authorization]);
    if (auth.rfind("AWS4-HMAC-SHA256 ", 0) != 0) return "AccessDenied";
    const std::string credential = s3sandbox_detail::field(auth, "Credential");
    const std::string signedHeaders = s3sandbox_detail::field(auth, "SignedHeaders");
    const std::string given = s3sandbox_detail::field(auth, "Signature");
    // Credential = KEY/DATE/REGION/s3/aws4_request
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= credential.size()) {
        auto slash = credential.find('/', start);
        if (slash == std::string::npos) slash = credential.size();
        parts.push_back(credential.substr(start, slash - start));
        start = slash + 1;
    }
    if (parts.size() != 5 || parts[4] != "aws4_request") return "AuthorizationHeaderMalformed";
    if (parts[0] != m_accessKeyId) return "InvalidAccessKeyId";
    const std::string amzDate(request["x-amz-date"]);
    if (amzDate.substr(0, 8) != parts[1]) return "AuthorizationHeaderMalformed";

    const std::string payloadHash(request["x-amz-content-sha256"]);
    if (payloadHash != storage::sha256Hex(request.body())) return "XAmzContentSHA256Mismatch";

    storage::SigV4Request sig;
    sig.method = std::string(request.method_string());
    auto target = std::string(request.target());
    auto q = target.find('?');
    sig.path = target.substr(0, q);
    sig.payloadHash = payloadHash;
    start = 0;
    while (start <= signedHeaders.size()) {
        auto semi = signedHeaders.find(';', start);
        if (semi == std::string::npos) semi = signedHeaders.size();
        const std::string name = signedHeaders.substr(start, semi - start);
        sig.headers[name] = std::string(request[name]);
        start = semi + 1;
    }
    if (!sig.headers.count("host") || !sig.headers.count("x-amz-date") ||
        !sig.headers.count("x-amz-content-sha256"))
        return "AccessDenied";
    storage::SigV4Credentials creds{m_accessKeyId, m_secret, parts[2], parts[3]};
    if (storage::signature(sig, creds, amzDate) != given) return "SignatureDoesNotMatch";
    return {};
}

inline HttpResponseOut S3Sandbox::handle(const HttpRequestIn& request) {
    const std::string method(request.method_string());
    std::string path(request.target());
    path = path.substr(0, path.find('?'));
    auto decoded = boost::urls::parse_origin_form(path);
    std::string full = decoded ? std::string(decoded->path()) : path;
    auto log = [&](unsigned status, const std::string& key) {
        std::lock_guard lock(m_mutex);
        m_log.push_back(method + " " + key + " " + std::to_string(status));
    };
    if (auto bad = checkSignature(request); !bad.empty()) {
        log(403, full);
        return s3sandbox_detail::xmlError(403, bad);
    }
    // Path style: /bucket/key
    if (full.size() < 2 || full[0] != '/') return s3sandbox_detail::xmlError(400, "InvalidRequest");
    auto slash = full.find('/', 1);
    const std::string bucket = full.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
    const std::string key = slash == std::string::npos ? "" : full.substr(slash + 1);
    if (bucket != m_bucket) {
        log(404, key);
        return s3sandbox_detail::xmlError(404, "NoSuchBucket");
    }
    std::lock_guard lock(m_mutex);
    if (method == "PUT") {
        m_objects[key] = request.body();
        m_log.push_back(method + " " + key + " 200");
        return LoopbackHttpServer::text(200, "", "application/xml");
    }
    if (method == "GET") {
        auto it = m_objects.find(key);
        m_log.push_back(method + " " + key + (it == m_objects.end() ? " 404" : " 200"));
        if (it == m_objects.end()) return s3sandbox_detail::xmlError(404, "NoSuchKey");
        return LoopbackHttpServer::text(200, it->second, "application/octet-stream");
    }
    if (method == "DELETE") {
        m_objects.erase(key);
        m_log.push_back(method + " " + key + " 204");
        return LoopbackHttpServer::text(204, "", "application/xml");
    }
    return s3sandbox_detail::xmlError(405, "MethodNotAllowed");
}

} // namespace qvo::test
