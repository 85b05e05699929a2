/*
 * Each request is handled under one mutex. It is logged as "METHOD path", checked against the API
 * key, and then dispatched on the method and the part of the path after /v1/collections. The
 * handler reads and changes the in-memory collections directly, so tests see the effects through
 * collections() and calls() immediately. m_server is the last member, so it is built after the
 * fields the handler uses, and it is destroyed first, joining its threads before those fields go.
 */
#pragma once
// A local DashVector for tests: the collection, document upsert, query by cosine and delete calls of
// its HTTP API, the API key checked on every call; it can be told to refuse upserts after a number of
// successful ones, to show a partly failed index build.
#include "support/loopback_http_server.h"

#include <boost/json.hpp>

#include <cmath>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace qvo::test {

class DashVectorSandbox {
public:
    // The handler captures this and runs on the server's worker threads.
    explicit DashVectorSandbox(std::string apiKey)
        : m_apiKey(std::move(apiKey)), m_server([this](const HttpRequestIn& r) { return handle(r); }) {}

    std::string endpoint() const { return m_server.baseUrl(); }
    int connections() const { return m_server.connections(); }
    // n is the number of upsert calls still accepted: 0 refuses the next one with a 500, and any
    // negative value removes the limit. Example: with 2, two upserts succeed and the third gets
    // 500.
    void refuseUpsertsAfter(int n) {
        std::lock_guard lock(m_mutex);
        m_upsertBudget = n;
    }
    // Returns a snapshot of document counts per collection, taken under the lock.
    std::map<std::string, std::size_t> collections() const { // name → documents
        std::lock_guard lock(m_mutex);
        std::map<std::string, std::size_t> out;
        for (const auto& [name, c] : m_collections) out[name] = c.docs.size();
        return out;
    }
    std::vector<std::string> calls() const {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }

private:
    struct Collection {
        std::int64_t dimension = 0;
        std::map<std::string, std::vector<double>> docs;
    };

    static HttpResponseOut answer(unsigned status, boost::json::object body) {
        return LoopbackHttpServer::text(status, boost::json::serialize(body));
    }

    HttpResponseOut handle(const HttpRequestIn& request) {
        namespace json = boost::json;
        std::lock_guard lock(m_mutex);
        const std::string method(request.method_string());
        const std::string path(request.target());
        m_calls.push_back(method + " " + path);
        // A wrong or missing key gets a 401 before the body is parsed; the call has already been
        // logged.
        if (request["dashvector-auth-token"] != m_apiKey)
            return answer(401, {{"code", -2001}, {"message", "Invalid api key"}});
        json::value body;
        // Calls without a body, such as GET, leave body null.
        if (!request.body().empty()) body = json::parse(request.body());
        const std::string prefix = "/v1/collections";
        if (path == prefix && method == "POST") {
            const std::string name(body.at("name").as_string());
            // Creating a collection that already exists keeps its documents and only replaces the
            // dimension.
            m_collections[name].dimension = body.at("dimension").as_int64();
            return answer(200, {{"code", 0}, {"message", ""}});
        }
        // Paths are split as /v1/collections/NAME/ACTION; e.g. /v1/collections/items/docs/upsert
        // gives name "items" and action "docs/upsert", while /v1/collections/items gives an empty
        // action.
        if (path.rfind(prefix + "/", 0) != 0) return answer(404, {{"code", -2000}, {"message", "not found"}});
        std::string rest = path.substr(prefix.size() + 1);
        const std::string name = rest.substr(0, rest.find('/'));
        const std::string action = rest.find('/') == std::string::npos ? "" : rest.substr(rest.find('/') + 1);
        auto it = m_collections.find(name);
        if (it == m_collections.end())
            return answer(404, {{"code", -2021}, {"message", "Collection not exist"}});
        Collection& c = it->second;
        if (action.empty() && method == "GET")
            return answer(200, {{"code", 0}, {"output", {{"name", name}, {"dimension", c.dimension}}}});
        if (action == "docs/upsert" && method == "POST") {
            // A refused call does not change the budget; an accepted call uses one unit even if it
            // later fails with a dimension mismatch.
            if (m_upsertBudget == 0) return answer(500, {{"code", -999}, {"message", "Internal error"}});
            if (m_upsertBudget > 0) --m_upsertBudget;
            // Documents are stored one at a time, so a mismatch partway through returns 400 after
            // the earlier documents of the same call are already stored. An existing id gets its
            // vector replaced.
            for (const auto& d : body.at("docs").as_array()) {
                std::vector<double> v;
                for (const auto& x : d.at("vector").as_array()) v.push_back(x.to_number<double>());
                if (static_cast<std::int64_t>(v.size()) != c.dimension)
                    return answer(400, {{"code", -2010}, {"message", "dimension mismatch"}});
                c.docs[std::string(d.at("id").as_string())] = v;
            }
            return answer(200, {{"code", 0}});
        }
        if (action == "query" && method == "POST") {
            std::vector<double> q;
            for (const auto& x : body.at("vector").as_array()) q.push_back(x.to_number<double>());
            std::vector<std::pair<double, std::string>> ranked;
            for (const auto& [id, v] : c.docs) {
                double dot = 0, a = 0, b = 0;
                // Only indices present in both vectors are counted, so vectors of different
                // lengths are compared on their common prefix.
                for (size_t i = 0; i < v.size() && i < q.size(); ++i) {
                    dot += v[i] * q[i];
                    a += v[i] * v[i];
                    b += q[i] * q[i];
                }
                // The score is cosine distance, 1 − cos, so smaller means closer and an ascending
                // sort puts the best match first; e.g. q=(1,0) and v=(1,1) give cos≈0.707 and
                // score≈0.293. A zero vector scores 1, and ties are ordered by id.
                const double cos = a > 0 && b > 0 ? dot / std::sqrt(a * b) : 0;
                ranked.emplace_back(1.0 - cos, id);
            }
            std::sort(ranked.begin(), ranked.end());
            json::array out;
            // topk caps the number of results; with fewer documents, all are returned.
            const auto topk = static_cast<size_t>(body.at("topk").as_int64());
            for (size_t i = 0; i < ranked.size() && i < topk; ++i)
                out.push_back(json::object{{"id", ranked[i].second}, {"score", ranked[i].first}});
            return answer(200, {{"code", 0}, {"output", out}});
        }
        if (action == "docs" && method == "DELETE") {
            // Ids that are not present are skipped without error.
            for (const auto& id : body.at("ids").as_array()) c.docs.erase(std::string(id.as_string()));
            return answer(200, {{"code", 0}});
        }
        // Any other method and action on an existing collection gets a 400.
        return answer(400, {{"code", -2000}, {"message", "unsupported"}});
    }

    std::string m_apiKey;
    mutable std::mutex m_mutex;
    std::map<std::string, Collection> m_collections;
    std::vector<std::string> m_calls;
    int m_upsertBudget = -1; // -1: unlimited
    LoopbackHttpServer m_server;
};

} // namespace qvo::test
