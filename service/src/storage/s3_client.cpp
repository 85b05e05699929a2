/*
 * Implements S3Client: each object call builds a path-style request for {bucket}/{key}, signs it
 * with the sigv4.h helpers and sends it through the outbound client, then turns the status into a
 * result or an S3Error. The constructor checks the endpoint and bucket and sets m_base, which
 * every later call builds its URL from. Error messages carry the HTTP status, the store's own
 * error code when the body has one, and a hint for common codes.
 */
#include "storage/s3_client.h"

#include "outbound/url.h"
#include "storage/sigv4.h"

#include <ctime>
#include <functional>

namespace qvo::storage {

namespace {

// UTC time as "YYYYMMDDTHHMMSSZ", 16 characters plus NUL, within the 20-byte buffer.
std::string amzDate(std::chrono::system_clock::time_point when) {
    std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[20];
    std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
    return buf;
}

// The store's own error code from an S3 XML error body ("<Code>NoSuchBucket</Code>"), if any.
std::string errorCode(const std::string& body) {
    auto start = body.find("<Code>");
    if (start == std::string::npos) return {};
    // Skips the 6 characters of "<Code>"; a code longer than 64 characters is ignored rather than
    // copied into the message.
    start += 6;
    auto end = body.find("</Code>", start);
    if (end == std::string::npos || end - start > 64) return {};
    return body.substr(start, end - start);
}

std::string describeStatus(const outbound::Response& r) {
    std::string code = errorCode(r.body);
    std::string text = "HTTP " + std::to_string(r.status);
    if (!code.empty()) text += " " + code;
    // Known codes get a hint; a 403 without a code also gets the access hint.
    if (code == "SignatureDoesNotMatch")
        text += "（AccessKey Secret 不正确）";
    else if (code == "InvalidAccessKeyId")
        text += "（AccessKey ID 不存在）";
    else if (code == "NoSuchBucket")
        text += "（Bucket 不存在）";
    else if (code == "AccessDenied" || r.status == 403)
        text += "（没有访问权限）";
    return text;
}

} // namespace


bool validBucket(const std::string& bucket) {
    if (bucket.size() < 3 || bucket.size() > 63) return false;
    for (char c : bucket)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-')) return false;
    auto edge = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
    return edge(bucket.front()) && edge(bucket.back());
}

S3Client::S3Client(const outbound::HttpClient& http, S3Settings settings)
    : m_http(http), m_settings(std::move(settings)),
      m_clock([] { return std::chrono::system_clock::now(); }) {
    // A malformed endpoint or bucket name fails here with S3Error, before any request is made.
    auto base = outbound::typedEndpointOrigin(m_settings.endpoint);
    if (!base) throw S3Error("Endpoint 格式不正确");
    if (!validBucket(m_settings.bucket)) throw S3Error("Bucket 名称不正确");
    m_base = *base;
}

outbound::Response S3Client::send(const std::string& method, const std::string& key, const std::string& body,
                                  const std::string& contentType) const {
    // The host header and the signing region both come from this parse of the base.
    const auto url = outbound::parseUrl(m_base + "/");
    SigV4Request sig;
    sig.method = method;
    // The bucket is encoded with '/' escaped and the key with '/' kept, so key "a/b c.png" gives
    // "/bucket/a/b%20c.png"; the same string is signed and used as the URL path.
    sig.path = "/" + uriEncode(m_settings.bucket, true) + "/" + uriEncode(key, false);
    // GET and DELETE send an empty body, so they sign the hash of the empty string.
    sig.payloadHash = sha256Hex(body);
    const std::string date = amzDate(m_clock());
    sig.headers["host"] = url->hostHeader();
    sig.headers["x-amz-content-sha256"] = sig.payloadHash;
    sig.headers["x-amz-date"] = date;
    if (!contentType.empty()) sig.headers["content-type"] = contentType;
    SigV4Credentials credentials{m_settings.accessKeyId, m_settings.secretAccessKey, regionOfHost(url->host),
                                 "s3"};

    outbound::Request request;
    request.method = method;
    request.url = m_base + sig.path;
    request.body = body;
    // Redirects are not followed, so a 3xx answer reaches the callers as a status outside 200–299
    // and is reported as an error.
    request.followRedirects = false;
    for (const auto& [name, value] : sig.headers)
        if (name != "host") request.headers.emplace_back(name, value);
    request.headers.emplace_back("authorization", authorizationHeader(sig, credentials, date));
    try {
        return m_http.send(request);
    } catch (const outbound::Error& e) {
        throw S3Error(std::string("无法连接对象存储：") + e.what());
    }
}

void S3Client::putObject(const std::string& key, const std::string& data,
                         const std::string& contentType) const {
    auto r = send("PUT", key, data, contentType);
    if (r.status < 200 || r.status >= 300) throw S3Error("写入失败：" + describeStatus(r));
}

std::optional<std::string> S3Client::getObject(const std::string& key) const {
    auto r = send("GET", key, {}, {});
    // A 404 with NoSuchBucket is a configuration error and throws; any other 404 means the object
    // is missing.
    if (r.status == 404 && errorCode(r.body) != "NoSuchBucket") return std::nullopt;
    if (r.status < 200 || r.status >= 300) throw S3Error("读取失败：" + describeStatus(r));
    return std::move(r.body);
}

void S3Client::deleteObject(const std::string& key) const {
    auto r = send("DELETE", key, {}, {});
    // A 404 counts as success, so deleting an object that is already gone does not throw.
    if ((r.status < 200 || r.status >= 300) && r.status != 404)
        throw S3Error("删除失败：" + describeStatus(r));
}

} // namespace qvo::storage
