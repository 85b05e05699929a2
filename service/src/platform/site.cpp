// Texts of the public web site, edited by the platform page by page. The site marks editable elements
// with data-cms keys; a saved value replaces the page's built-in text, an empty one keeps it. Values are
// plain text (and lists of plain-text cards and questions): they are stored and served as JSON, and the
// pages that show them insert them as text, never as markup.
#include "platform/routes_parts.h"

#include "admin/fields.h"
#include "services.h"
#include "util/time.h"

#include <map>

namespace qvo::platform {
namespace json = boost::json;
using namespace qvo::http;

namespace {

// How a field is edited and stored: text and textarea hold one string, list holds cards of icon,
// title and desc, and faq holds entries of q and a.
enum class FieldType { text, textarea, list, faq };

// One editable element of a page; key is the data-cms key the saved value is stored under, and
// label names it in forms and in error messages.
struct Field {
    const char* key;
    const char* label;
    FieldType type;
};

struct Page {
    const char* key;
    const char* title;
    std::vector<Field> fields;
};

const char* typeName(FieldType t) {
    switch (t) {
    case FieldType::text: return "text";
    case FieldType::textarea: return "textarea";
    case FieldType::list: return "list";
    case FieldType::faq: return "faq";
    }
    // Reached only for a value outside the four enumerators.
    return "text";
}

const std::vector<Page>& catalogue() {
    using F = FieldType;
    // Built once, on the first call, and shared by every later request; a page key outside this
    // list cannot be listed, saved, reset or read.
    static const std::vector<Page> pages = {
        {"zh_index",
         "首页",
         {{"hero_title", "主标题", F::text},
          {"hero_subtitle", "副标题", F::textarea},
          {"hero_cta", "按钮文字", F::text},
          {"features", "核心能力卡片", F::list},
          {"faq", "常见问题", F::faq}}},
        {"zh_pricing",
         "定价",
         {{"title", "标题", F::text}, {"subtitle", "副标题", F::textarea}, {"faq", "购买问答", F::faq}}},
        {"zh_partner",
         "渠道合作",
         {{"title", "标题", F::text}, {"intro", "合作说明", F::textarea}, {"benefits", "合作权益", F::list}}},
        {"zh_about", "关于我们", {{"title", "标题", F::text}, {"body", "公司介绍", F::textarea}}},
        {"zh_contact",
         "联系我们",
         {{"title", "标题", F::text}, {"phone", "联系电话", F::text}, {"email", "联系邮箱", F::text},
          {"address", "公司地址", F::textarea}}},
        {"zh_common",
         "导航与页脚",
         {{"brand", "品牌名称", F::text},
          {"footer_slogan", "页脚标语", F::textarea},
          {"footer_contact", "页脚联系方式", F::text},
          {"footer_copyright", "版权信息", F::text},
          {"footer_icp", "备案号", F::text}}},
        {"en_index",
         "Home",
         {{"hero_title", "Headline", F::text},
          {"hero_subtitle", "Sub-headline", F::textarea},
          {"hero_cta", "Button text", F::text},
          {"features", "Feature cards", F::list},
          {"faq", "FAQ", F::faq}}},
        {"en_pricing", "Pricing", {{"title", "Title", F::text}, {"subtitle", "Subtitle", F::textarea}, {"faq", "FAQ", F::faq}}},
        {"en_about", "About us", {{"title", "Title", F::text}, {"body", "About the company", F::textarea}}},
        {"en_common",
         "Navigation and footer",
         {{"brand", "Brand name", F::text},
          {"footer_slogan", "Footer slogan", F::textarea},
          {"footer_contact", "Footer contact", F::text},
          {"footer_copyright", "Copyright", F::text}}},
    };
    return pages;
}

// Linear scan of the catalogue; the pointer refers into the static list and stays valid for the
// program's lifetime, and it is null when no page has that key.
const Page* findPage(const std::string& key) {
    for (const auto& p : catalogue())
        if (key == p.key) return &p;
    return nullptr;
}

// For example "en_pricing" gives "en".
std::string langOf(const Page& page) { return std::string(page.key).substr(0, 2); }

json::object storedContent(store::Connection& db, const std::string& key) {
    auto text = db.scalarText("SELECT content FROM site_pages WHERE page_key = ?", key);
    // No saved row yields an empty object, which the admin list shows as not customized and the
    // public read as no replacements.
    if (!text) return {};
    boost::system::error_code ec;
    auto v = json::parse(*text, ec);
    // Text that does not parse, or parses to something other than an object, is treated like no
    // saved row instead of failing the request.
    return !ec && v.is_object() ? v.as_object() : json::object{};
}

std::string textOf(const json::value& v, std::size_t max, const std::string& label) {
    // Null becomes an empty string, which later counts as keeping the default.
    if (v.is_null()) return {};
    if (!v.is_string()) badRequest(label + " 必须是文本");
    std::string text(v.as_string());
    admin::checkLength(text, max, label);
    return text;
}

// The edited content checked against the page's fields: known keys only, text values only, bounded.
json::object checkedContent(const Page& page, const json::value& raw) {
    // Request keys that are not fields of this page are dropped, and a missing or null field is
    // left out, so the result holds only what this request sent.
    if (!raw.is_object()) badRequest("content 必须是对象");
    const auto& in = raw.as_object();
    json::object out;
    for (const auto& f : page.fields) {
        const auto* v = in.if_contains(f.key);
        if (!v || v->is_null()) continue;
        const std::string label = f.label;
        if (f.type == FieldType::text || f.type == FieldType::textarea) {
            // Single-line texts are limited to 200, multi-line ones to 5000.
            out[f.key] = textOf(*v, f.type == FieldType::text ? 200 : 5000, label);
            continue;
        }
        if (!v->is_array()) badRequest(label + " 必须是列表");
        if (v->as_array().size() > 50) badRequest(label + " 最多 50 项");
        // Each entry is rebuilt from exactly these keys: an absent one becomes an empty string and
        // any other key is dropped, so {"q":"Price?","x":1} is stored as {"q":"Price?","a":""}.
        const std::vector<const char*> keys =
            f.type == FieldType::list ? std::vector<const char*>{"icon", "title", "desc"} : std::vector<const char*>{"q", "a"};
        json::array entries;
        for (const auto& e : v->as_array()) {
            if (!e.is_object()) badRequest(label + " 的每一项必须是对象");
            json::object entry;
            for (const char* k : keys) {
                const auto* x = e.as_object().if_contains(k);
                // Every entry text is bounded to 2000, and a null one becomes empty.
                entry[k] = x ? textOf(*x, 2000, label) : std::string();
            }
            entries.push_back(std::move(entry));
        }
        out[f.key] = std::move(entries);
    }
    return out;
}

// Saved values that replace built-in texts: empty texts and empty lists keep the page's default.
json::object effectiveContent(const json::object& content) {
    // Only the top level is filtered: {"title":"","faq":[]} gives {}, but
    // {"faq":[{"q":"","a":""}]} is kept because the list itself is not empty.
    json::object out;
    for (const auto& [k, v] : content) {
        if (v.is_string() && v.as_string().empty()) continue;
        if (v.is_array() && v.as_array().empty()) continue;
        out[k] = v;
    }
    return out;
}

// The admin view of one page: its field descriptions, the stored content as saved (empty values
// included), and whether any of it replaces a default.
json::object pageJson(store::Connection& db, const Page& page) {
    json::array fields;
    for (const auto& f : page.fields)
        fields.push_back(json::object{{"key", f.key}, {"label", f.label}, {"type", typeName(f.type)}});
    auto content = storedContent(db, page.key);
    return {{"page_key", page.key},     {"lang", langOf(page)},
            {"title", page.title},      {"customized", !effectiveContent(content).empty()},
            {"fields", std::move(fields)}, {"content", std::move(content)}};
}

const Page& requirePage(RequestContext& ctx) {
    const auto* page = findPage(ctx.pathParam("page_key"));
    if (!page) notFound("页面不存在");
    return *page;
}

Response listPages(RequestContext& ctx) {
    json::array out;
    for (const auto& page : catalogue())
        out.push_back(pageJson(ctx.db(), page));
    return items(std::move(out));
}

Response savePage(RequestContext& ctx) {
    const auto& page = requirePage(ctx);
    const auto* raw = ctx.bodyObject().if_contains("content");
    // A body without content is checked as an empty object, so the save stores {} and the page
    // keeps all its defaults.
    auto content = checkedContent(page, raw ? *raw : json::value(json::object{}));
    // The whole content object is replaced, not merged, so fields left out of this request lose
    // their saved value; the editor's user id and the current UTC time are stored with it.
    ctx.db().exec("INSERT INTO site_pages (page_key, content, updated_by, updated_at) VALUES (?, ?, ?, ?)"
                  " ON CONFLICT (page_key) DO UPDATE SET content = excluded.content, updated_by = excluded.updated_by,"
                  " updated_at = excluded.updated_at",
                  page.key, json::serialize(content), ctx.userId(), util::nowUtc());
    return http::json(json::object{{"customized", !effectiveContent(content).empty()}});
}

Response resetPage(RequestContext& ctx) {
    const auto& page = requirePage(ctx);
    // Without a row the public read falls back to the built-in texts; resetting a page that has no
    // saved row still answers ok.
    ctx.db().exec("DELETE FROM site_pages WHERE page_key = ?", page.key);
    return ok();
}

// What the public site reads: the values that replace its built-in texts, by data-cms key.
Response publicPage(RequestContext& ctx) {
    const auto& page = requirePage(ctx);
    auto r = http::json(json::object{{"page_key", page.key},
                               {"lang", langOf(page)},
                               {"content", effectiveContent(storedContent(ctx.db(), page.key))}});
    // "<" written as its JSON escape: the body holds no markup even for a client that guesses its type.
    std::string safe;
    // Each '<' grows into six characters, so this is only a lower bound for the escaped size.
    safe.reserve(r.body.size());
    for (char c : r.body)
        safe += c == '<' ? std::string("\\u003c") : std::string(1, c);
    r.body = std::move(safe);
    r.header("X-Content-Type-Options", "nosniff");
    // Caches must revalidate before reuse, so a save or reset shows on the next load.
    r.header("Cache-Control", "no-cache");
    return r;
}

} // namespace

std::vector<Route> siteRoutes() {
    // The three admin routes need the superadmin role; only the public read is open and marked
    // anyOrigin.
    const auto platform = Access::roles({"superadmin"});
    Route publicRead{Verb::get, "/api/site/pages/{page_key}", Access::open(), publicPage,
                     "a public site page's saved texts by data-cms key"};
    publicRead.anyOrigin = true;
    return {
        {Verb::get, "/api/admin/site-pages", platform, listPages, "the public site's editable pages"},
        {Verb::put, "/api/admin/site-pages/{page_key}", platform, savePage, "save a site page's texts"},
        {Verb::post, "/api/admin/site-pages/{page_key}/reset", platform, resetPage, "drop a site page's saved texts"},
        publicRead,
    };
}

} // namespace qvo::platform
