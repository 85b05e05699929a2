/*
 * Keeps one published version record for each client platform: anyone may read it, and only
 * super-administrators may write it. Both calls check the platform name against the same pattern
 * before it reaches the store. A write replaces the whole record, including any fields that were
 * left out.
 */
#include "app/routes.h"

#include "services.h"

#include <regex>

namespace qvo::app {
using namespace qvo::http;

namespace {

// A platform name is a lowercase letter followed by up to 31 lowercase letters, digits or hyphens;
// "android" passes, and "Android" or "9x" fail.
const std::regex kPlatform("^[a-z][a-z0-9-]{0,31}$");
// Accepts one to four dot-separated number groups; "1.4.97" passes, while "1.4" plus three more
// groups (five in all) or "v1.4" fail.
const std::regex kVersion("^[0-9]+(\\.[0-9]+){0,3}$");

std::string requirePlatform(const std::string& platform) {
    if (!std::regex_match(platform, kPlatform))
        badRequest("平台名称无效");
    return platform;
}

// Download addresses are opened by the app as they stand, so only web addresses are kept.
std::string webAddress(RequestContext& ctx, const char* key) {
    // An absent or empty value comes back as "", which clears the stored address on the next
    // write.
    std::string value = ctx.optString(key).value_or("");
    if (value.empty())
        return value;
    const bool web = value.rfind("https://", 0) == 0 || value.rfind("http://", 0) == 0;
    // The address is also rejected when it is longer than 2048 bytes or holds whitespace, a quote
    // or an angle bracket.
    if (!web || value.size() > 2048 || value.find_first_of(" \t\r\n\"<>") != std::string::npos)
        badRequest(std::string("地址必须以 http:// 或 https:// 开头：") + key);
    return value;
}

// The version record of one platform; empty fields when nothing is published.
Response getVersion(RequestContext& ctx) {
    const std::string platform = requirePlatform(ctx.queryParam("platform").value_or(""));
    auto row = ctx.db().queryOneJson(
        "SELECT version, notes, apk_url, download_page FROM app_versions WHERE platform = ?", platform);
    // A platform with no row still answers the four fields as empty strings, so the app can read
    // the same shape in both cases.
    boost::json::object record = row.value_or(
        boost::json::object{{"version", ""}, {"notes", ""}, {"apk_url", ""}, {"download_page", ""}});
    Response response = json(record);
    // no-store keeps caches from serving an older record after a new one is published.
    response.header("Cache-Control", "no-store");
    return response;
}

Response putVersion(RequestContext& ctx) {
    const std::string platform = requirePlatform(ctx.requireString("platform"));
    const std::string version = ctx.requireString("version");
    if (!std::regex_match(version, kVersion))
        badRequest("版本号格式应为 1.4.97");
    // Notes left out become "" and overwrite the notes stored before; the limit is counted in
    // bytes, not characters.
    const std::string notes = ctx.optString("notes").value_or("");
    if (notes.size() > 20000)
        badRequest("更新说明过长");
    const std::string apkUrl = webAddress(ctx, "apk_url");
    const std::string downloadPage = webAddress(ctx, "download_page");
    // The upsert on platform keeps one row per platform, and a conflict replaces all four fields
    // and refreshes updated_at.
    ctx.db().exec("INSERT INTO app_versions(platform, version, notes, apk_url, download_page) VALUES (?, ?, ?, ?, ?)"
                  " ON CONFLICT(platform) DO UPDATE SET version = excluded.version, notes = excluded.notes,"
                  " apk_url = excluded.apk_url, download_page = excluded.download_page,"
                  " updated_at = strftime('%Y-%m-%dT%H:%M:%S','now')",
                  platform, version, notes, apkUrl, downloadPage);
    return ok();
}

} // namespace

void registerRoutes(Registry& registry) {
    registry.addRoutes({
        {Verb::get, "/api/app/version", Access::open(), getVersion,
         "published version record of a client app (?platform=android)", kJsonBodyLimit, true},
        {Verb::put, "/api/app/version", Access::roles({"superadmin"}), putVersion,
         "publish the version record of a client app"},
    });
}

} // namespace qvo::app
