/*
 * Talks to the DashVector HTTP API with JSON bodies. The constructor checks the endpoint and
 * collection and keeps the endpoint's origin as the base URL. Every operation builds a path under
 * that base and goes through call(), which sends the API key in a header. call() turns any answer
 * other than a 2xx status with code 0 into a ProviderError that names the step. ensureCollection
 * creates the collection on a 404 and otherwise checks its dimension.
 */
#include "vector/dashvector.h"

#include "outbound/url.h"

#include <boost/json.hpp>

namespace qvo::vector {
namespace json = boost::json;

namespace {

json::array toArray(const Embedding& e) {
    json::array out;
    out.reserve(e.size());
    for (float v : e) out.emplace_back(static_cast<double>(v));
    return out;
}

std::string shortText(std::string_view s) {
    // Keeps at most 160 bytes of the message, on one line, so the error text stays short.
    std::string out(s.substr(0, 160));
    for (char& c : out)
        if (c == '\n' || c == '\r') c = ' ';
    return out;
}

} // namespace


bool validCollection(const std::string& name) {
    // Examples: "kb" is too short, "1kb" starts with a digit and "kb.main" has a dot, while
    // "kb_main" passes.
    if (name.size() < 3 || name.size() > 32) return false;
    if (!std::isalpha(static_cast<unsigned char>(name[0]))) return false;
    for (unsigned char c : name)
        if (!(std::isalnum(c) || c == '_' || c == '-')) return false;
    return true;
}

DashVector::DashVector(const outbound::HttpClient& http, DashVectorSettings settings)
    : m_http(http), m_settings(std::move(settings)) {
    auto base = outbound::typedEndpointOrigin(m_settings.endpoint);
    if (!base) throw ProviderError("Cluster Endpoint 格式不正确");
    if (!validCollection(m_settings.collection)) throw ProviderError("Collection 名称不正确");
    m_base = *base;
}

json::value DashVector::call(const std::string& method, const std::string& path, const json::value& body,
                             const std::string& step, bool allowMissing) {
    outbound::Request request;
    request.method = method;
    request.url = m_base + path;
    request.headers = {{"dashvector-auth-token", m_settings.apiKey}, {"Content-Type", "application/json"}};
    // A null body sends no body, as the GET of ensureCollection does.
    if (!body.is_null()) request.body = json::serialize(body);
    // A redirect is not followed, so a 3xx answer ends in a ProviderError below.
    request.followRedirects = false;
    outbound::Response r;
    try {
        r = m_http.send(request);
    } catch (const outbound::Error& e) {
        throw ProviderError(step + "失败：无法连接向量服务：" + e.what());
    }
    json::value answer;
    // A body that is not JSON leaves answer null: there is then no code and no message, and the
    // request fails below unless it was an allowed 404.
    try {
        answer = json::parse(r.body);
    } catch (...) {
    }
    const auto* obj = answer.if_object();
    std::int64_t code = -1;
    if (obj)
        if (const auto* c = obj->if_contains("code"); c && c->is_int64()) code = c->as_int64();
    // Success needs both conditions: a 200 whose body has code 3 still fails, with "HTTP 200 code
    // 3" and the message in the error text.
    if (r.status >= 200 && r.status < 300 && code == 0) return answer;
    // Checked only after the success test, so a 404 with allowMissing returns null whatever its
    // body says.
    if (allowMissing && r.status == 404) return nullptr;
    std::string message;
    if (obj)
        if (const auto* m = obj->if_contains("message"); m && m->is_string())
            message = shortText(m->as_string());
    std::string text = step + "失败：HTTP " + std::to_string(r.status);
    if (code != -1) text += " code " + std::to_string(code);
    if (!message.empty()) text += " " + message;
    if (r.status == 401 || r.status == 403) text += "（API Key 不正确或无权限）";
    throw ProviderError(text);
}

void DashVector::ensureCollection() {
    auto described = call("GET", "/v1/collections/" + m_settings.collection, nullptr, "读取集合", true);
    if (described.is_null()) {
        call("POST", "/v1/collections",
             json::object{{"name", m_settings.collection},
                          {"dimension", kDimension},
                          {"metric", "cosine"},
                          {"dtype", "FLOAT"}},
             "创建集合");
        return;
    }
    // as_object() holds here: a non-null answer from call() passed the code check, which needs an
    // object.
    const auto* output = described.as_object().if_contains("output");
    // A missing output or dimension is accepted without a check.
    if (output && output->is_object())
        if (const auto* d = output->as_object().if_contains("dimension");
            d && d->is_int64() && d->as_int64() != static_cast<std::int64_t>(kDimension))
            throw ProviderError("集合维度为 " + std::to_string(d->as_int64()) + "，需要 " +
                                std::to_string(kDimension) + "：请换一个 Collection 名称");
}

void DashVector::upsert(const std::vector<Document>& documents) {
    json::array docs;
    // All documents go in one request; an empty list still sends an empty docs array.
    for (const auto& d : documents) docs.push_back(json::object{{"id", d.id}, {"vector", toArray(d.vector)}});
    call("POST", "/v1/collections/" + m_settings.collection + "/docs/upsert", json::object{{"docs", docs}},
         "写入向量");
}

std::vector<std::pair<std::string, float>> DashVector::query(const Embedding& vector, std::size_t limit) {
    auto answer = call("POST", "/v1/collections/" + m_settings.collection + "/query",
                       json::object{{"vector", toArray(vector)}, {"topk", limit}, {"include_vector", false}},
                       "检索向量");
    std::vector<std::pair<std::string, float>> hits;
    const auto* output = answer.as_object().if_contains("output");
    if (!output || !output->is_array()) return hits;
    for (const auto& item : output->as_array()) {
        const auto* o = item.if_object();
        if (!o) continue;
        const auto* id = o->if_contains("id");
        const auto* score = o->if_contains("score");
        // Items without a string id or a numeric score are skipped.
        if (!id || !id->is_string() || !score || !(score->is_double() || score->is_int64())) continue;
        // Cosine collections answer a distance (1 − similarity).
        const double distance =
            score->is_double() ? score->as_double() : static_cast<double>(score->as_int64());
        // A distance of 0.2 gives a score of 0.8, and an integer score of 0 gives 1.
        hits.emplace_back(std::string(id->as_string()), static_cast<float>(1.0 - distance));
    }
    return hits;
}

void DashVector::remove(const std::vector<std::string>& ids) {
    json::array list;
    for (const auto& id : ids) list.emplace_back(id);
    call("DELETE", "/v1/collections/" + m_settings.collection + "/docs", json::object{{"ids", list}},
         "删除向量");
}

} // namespace qvo::vector
