#pragma once
// AWS Signature Version 4 for S3-compatible object stores: the canonical request, the string to
// sign and the Authorization header, from the request's parts. Pure functions (no network), so
// the signer and the test sandbox that checks signatures can both be exercised directly.
#include <map>
#include <string>
#include <string_view>

namespace qvo::storage {

struct SigV4Request {
    std::string method;                       // "PUT", "GET", "DELETE", …
    std::string path;                         // already URI-encoded, e.g. "/bucket/a%20b.png"
    std::map<std::string, std::string> query; // decoded names and values
    std::map<std::string, std::string>
        headers;             // lower-case names; must hold host, x-amz-date, x-amz-content-sha256
    std::string payloadHash; // hex SHA-256 of the body (also in x-amz-content-sha256)
};

struct SigV4Credentials {
    std::string accessKeyId;
    std::string secretAccessKey;
    std::string region;
    std::string service = "s3";
};

std::string sha256Hex(std::string_view data);
std::string hmacSha256(std::string_view key, std::string_view data); // raw bytes
// RFC 3986 percent-encoding as SigV4 wants it; '/' kept when encodeSlash is false.
std::string uriEncode(std::string_view s, bool encodeSlash);

std::string canonicalRequest(const SigV4Request& request);
// The signature (hex) for the request; amzDate is "YYYYMMDDTHHMMSSZ" and must equal x-amz-date.
std::string signature(const SigV4Request& request, const SigV4Credentials& credentials,
                      std::string_view amzDate);
// "AWS4-HMAC-SHA256 Credential=…, SignedHeaders=…, Signature=…" signing every header given.
std::string authorizationHeader(const SigV4Request& request, const SigV4Credentials& credentials,
                                std::string_view amzDate);

// Region of an endpoint host: "s3.{region}.amazonaws.com", "{region}.aliyuncs.com"-style names
// ("oss-cn-hangzhou"), "s3.{region}.…" hosts; otherwise "us-east-1", which MinIO and most
// compatible stores accept.
std::string regionOfHost(std::string_view host);

} // namespace qvo::storage
