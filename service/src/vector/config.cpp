/*
 * Reads, reports and saves a tenant's vector settings (one tenant_vector row) and builds the
 * DashVector provider from them. saveVectorConfig trims and checks the input, then decides the
 * sealed key: a new key is sealed, and an empty one either keeps the stored value or, with
 * clearApiKey, leaves the key empty.
 */
#include "vector/config.h"

#include "core/secret_box.h"
#include "http/error.h"
#include "outbound/url.h"
#include "services.h"
#include "store/database.h"
#include "util/text.h"
#include "util/time.h"

namespace qvo::vector {
namespace json = boost::json;

VectorConfig loadVectorConfig(store::Connection& db, std::int64_t tenantId) {
    VectorConfig c;
    auto st =
        db.prepare("SELECT api_key_sealed, endpoint, collection FROM tenant_vector WHERE tenant_id = ?");
    st.bindAll(tenantId);
    // With no row, every field stays empty, so complete() is false and the tenant uses the
    // database backend.
    if (st.step()) {
        c.apiKeySealed = st.text(0);
        c.endpoint = st.text(1);
        c.collection = st.text(2);
    }
    return c;
}

json::object describeVectorConfig(const VectorConfig& config, const core::SecretBox& box) {
    const std::string hint = core::sealedHint(box, config.apiKeySealed);
    const bool configured = config.complete();
    // The key itself is never sent: api_key is always empty, and only has_api_key and the hint
    // show that a key is stored.
    return json::object{{"configured", configured},
                        {"backend", configured ? "dashvector" : "database"},
                        {"dimension", kDimension},
                        {"api_key", ""},
                        {"has_api_key", !config.apiKeySealed.empty()},
                        {"api_key_hint", hint},
                        {"endpoint", config.endpoint},
                        {"collection", config.collection}};
}

void saveVectorConfig(store::Connection& db, std::int64_t tenantId, const VectorInput& input,
                      const core::SecretBox& box) {
    VectorConfig next;
    next.endpoint = util::trim(input.endpoint);
    next.collection = util::trim(input.collection);
    const std::string key = util::trim(input.apiKey);
    // The length is checked after trimming. An empty endpoint or collection passes the checks
    // below and simply leaves the config incomplete.
    if (key.size() > 256) http::badRequest("API Key 过长");
    if (!next.endpoint.empty() && !outbound::typedEndpointOrigin(next.endpoint))
        http::badRequest("Cluster Endpoint 格式不正确：填写主机名或 http(s) 地址");
    if (!next.collection.empty() && !validCollection(next.collection))
        http::badRequest("Collection 名称不正确：3-32 位字母、数字、下划线或短横线，以字母开头");
    // A non-empty key wins even when clearApiKey is set.
    if (!key.empty())
        next.apiKeySealed = box.seal(key);
    else if (!input.clearApiKey)
        next.apiKeySealed = loadVectorConfig(db, tenantId).apiKeySealed;
    // Upsert: a second save for the same tenant overwrites all three fields and updated_at.
    db.exec(
        "INSERT INTO tenant_vector (tenant_id, api_key_sealed, endpoint, collection, updated_at) "
        "VALUES (?, ?, ?, ?, ?) ON CONFLICT (tenant_id) DO UPDATE SET api_key_sealed = "
        "excluded.api_key_sealed, "
        "endpoint = excluded.endpoint, collection = excluded.collection, updated_at = excluded.updated_at",
        tenantId, next.apiKeySealed, next.endpoint, next.collection, util::nowUtc());
}

std::unique_ptr<VectorProvider> openProvider(Services& services, const VectorConfig& config) {
    if (!config.complete()) return nullptr;
    // An empty result means the sealed key could not be opened.
    auto key = services.secrets.open(config.apiKeySealed);
    if (!key) throw ProviderError("已保存的 API Key 无法解密（服务密钥已更换），请重新填写");
    return std::make_unique<DashVector>(services.outbound,
                                        DashVectorSettings{config.endpoint, *key, config.collection});
}

} // namespace qvo::vector
