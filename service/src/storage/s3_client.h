#pragma once
// A client for S3-compatible object stores (AWS S3, Aliyun OSS in S3 mode, MinIO, …): put, get and
// delete one object, path-style addresses ({endpoint}/{bucket}/{key}), Signature Version 4. Every
// call goes through the outbound HTTP client, so the endpoint a tenant typed is held to the guard.
#include "outbound/http_client.h"

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

namespace qvo::storage {

struct S3Settings {
    std::string endpoint; // "oss-cn-hangzhou.aliyuncs.com", "https://s3.example.com", "http://10.0.0.5:9000"
    std::string bucket;
    std::string accessKeyId;
    std::string secretAccessKey;
};

// A failed object-store call; the message says which step failed and why, in the words an
// administrator can act on (never the secret).
class S3Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Bucket names as S3 allows them (3–63 of a-z, 0-9, '.', '-', starting and ending with a letter or digit).
bool validBucket(const std::string& bucket);

class S3Client {
public:
    S3Client(const outbound::HttpClient& http, S3Settings settings);

    // Each throws S3Error when the store answers with an error or cannot be reached.
    void putObject(const std::string& key, const std::string& data, const std::string& contentType) const;
    // Nothing when the object does not exist.
    std::optional<std::string> getObject(const std::string& key) const;
    void deleteObject(const std::string& key) const;

    // Signing time; tests pin it.
    void setClock(std::function<std::chrono::system_clock::time_point()> clock) {
        m_clock = std::move(clock);
    }

private:
    outbound::Response send(const std::string& method, const std::string& key, const std::string& body,
                            const std::string& contentType) const;

    const outbound::HttpClient& m_http;
    S3Settings m_settings;
    std::string m_base;
    std::function<std::chrono::system_clock::time_point()> m_clock;
};

} // namespace qvo::storage
