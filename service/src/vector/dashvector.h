#pragma once
// DashVector (Aliyun's vector service) over its HTTP API: the cluster endpoint, the API key in the
// dashvector-auth-token header, JSON bodies answered with {"code": 0, …}. Calls go through the
// outbound client, so the endpoint a tenant typed is held to the guard.
#include "outbound/http_client.h"
#include "vector/provider.h"

namespace qvo::vector {

struct DashVectorSettings {
    std::string endpoint; // "vrs-cn-xxx.dashvector.cn-hangzhou.aliyuncs.com" or an http(s) address
    std::string apiKey;
    std::string collection;
};

// Collection names: 3–32 letters, digits, '_' or '-', starting with a letter.
bool validCollection(const std::string& name);

class DashVector final : public VectorProvider {
public:
    DashVector(const outbound::HttpClient& http, DashVectorSettings settings);
    void ensureCollection() override;
    void upsert(const std::vector<Document>& documents) override;
    std::vector<std::pair<std::string, float>> query(const Embedding& vector, std::size_t limit) override;
    void remove(const std::vector<std::string>& ids) override;

private:
    boost::json::value call(const std::string& method, const std::string& path,
                            const boost::json::value& body, const std::string& step,
                            bool allowMissing = false);

    const outbound::HttpClient& m_http;
    DashVectorSettings m_settings;
    std::string m_base;
};

} // namespace qvo::vector
