/*
 * Serves a tenant's vector search settings to administrators. Saving stores the settings and
 * immediately rebuilds the index, reporting the backend and any warning from rebuildIndex. The
 * test route either round-trips a probe document through DashVector, or checks that the database
 * index is complete and finds an entry by its own vector.
 */
#include "vector/routes.h"

#include "services.h"
#include "vector/config.h"
#include "vector/index_sync.h"

#include <sodium.h>

namespace qvo::vector {
namespace json = boost::json;
using namespace qvo::http;

namespace {

// Every route here is open to the admin role only.
const Access kAdmins = Access::roles({"admin"});

Response getConfig(RequestContext& ctx) {
    return http::json(describeVectorConfig(loadVectorConfig(ctx.db(), ctx.tenantId()), ctx.services.secrets));
}

Response putConfig(RequestContext& ctx) {
    VectorInput input;
    input.apiKey = ctx.optString("api_key").value_or("");
    input.endpoint = ctx.optString("endpoint").value_or("");
    input.collection = ctx.optString("collection").value_or("");
    input.clearApiKey = ctx.optBool("clear_api_key", false);
    saveVectorConfig(ctx.db(), ctx.tenantId(), input, ctx.services.secrets);
    // Runs after saving so the reply describes the new configuration and how many entries reached
    // the chosen backend.
    auto report = rebuildIndex(ctx.services, ctx.db(), ctx.tenantId());
    auto answer = describeVectorConfig(loadVectorConfig(ctx.db(), ctx.tenantId()), ctx.services.secrets);
    answer["backend"] = report.backend;
    answer["warning"] = report.warning;
    answer["indexed"] = report.entries;
    answer["written"] = report.written;
    return http::json(answer);
}

json::object outcome(bool ok, std::string message) {
    return {{"ok", ok}, {"message", std::move(message)}};
}

// DashVector: the collection is there (or made), a probe document goes in, comes back as the best
// match of its own vector, and is removed again.
json::object providerRoundTrip(VectorProvider& provider) {
    // Six random bytes give 12 hex digits plus the terminating NUL; the id and the probe text both
    // carry them, so concurrent tests do not collide and the probe's vector differs each time.
    unsigned char raw[6];
    randombytes_buf(raw, sizeof raw);
    char hex[13];
    sodium_bin2hex(hex, sizeof hex, raw, sizeof raw);
    const std::string id = std::string("quelvo-probe-") + hex;
    const Embedding probe = embed(std::string("连接测试 ") + hex);
    try {
        provider.ensureCollection();
        provider.upsert({{id, probe}});
        // The probe only has to appear among the best three, not first, and it is removed before
        // the result is judged.
        auto hits = provider.query(probe, 3);
        provider.remove({id});
        bool found = false;
        for (const auto& [hitId, score] : hits) found = found || hitId == id;
        if (!found) return outcome(false, "检索失败：写入的测试向量没有被检索到");
    } catch (const ProviderError& e) {
        return outcome(false, e.what());
    }
    return outcome(true, "连接成功：集合可用，写入、检索、删除均正常");
}

Response testConnection(RequestContext& ctx) {
    const auto config = loadVectorConfig(ctx.db(), ctx.tenantId());
    std::unique_ptr<VectorProvider> provider;
    try {
        provider = openProvider(ctx.services, config);
    } catch (const ProviderError& e) {
        return http::json(outcome(false, e.what()));
    }
    // A null provider means the database backend is configured.
    if (provider) return http::json(providerRoundTrip(*provider));
    // The database backend: the index is brought up to date and searched with a probe of its own.
    auto count = refreshLocalIndex(ctx.db(), ctx.tenantId());
    auto vectors = localVectors(ctx.db(), ctx.tenantId());
    // A shortfall means some active entries have no decodable vector, so searches would miss them.
    if (vectors.size() != count.entries)
        return http::json(outcome(false, "数据库内置向量索引不完整：" + std::to_string(vectors.size()) + "/" +
                                             std::to_string(count.entries) + " 条"));
    if (!vectors.empty()) {
        // The first vector has the smallest entry id, so even an identical vector elsewhere loses
        // the tie and the query should return this entry itself.
        auto hits = rankByCosine(vectors, vectors.front().vector, 1);
        if (hits.empty() || hits.front().entryId != vectors.front().entryId)
            return http::json(outcome(false, "数据库内置向量检索结果不正确"));
    }
    return http::json(
        outcome(true, "数据库内置向量检索正常（已索引 " + std::to_string(vectors.size()) + " 条知识）"));
}

} // namespace

// Saving and testing are cpuHeavy because they rebuild the index or make network calls and must
// not run on a socket's IO thread.
void registerRoutes(Registry& registry) {
    registry.addRoutes({
        {Verb::get, "/api/admin/vector/config", kAdmins, getConfig,
         "the tenant's vector search (key never shown)"},
        cpuHeavy({Verb::put, "/api/admin/vector/config", kAdmins, putConfig,
                  "save the tenant's vector search and rebuild its index"}),
        cpuHeavy({Verb::post, "/api/admin/vector/test", kAdmins, testConnection,
                  "round trip through the tenant's vector search"}),
    });
}

} // namespace qvo::vector
