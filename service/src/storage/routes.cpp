/*
 * HTTP handlers for a tenant's object-storage settings, its connection test, the widget icon
 * upload and the public serving of bucket files, all registered by registerRoutes. The settings
 * handlers load the StorageConfig and describe it with describeStorageConfig, so the secret stays
 * out of the answer. The test handler runs a write, read and delete round trip against whichever
 * backend the configuration selects. The icon upload checks the image and hands it to
 * storeTenantFile, while serveBucketFile reads the upload record for its type and the bytes
 * through storedFileContent.
 */
#include "storage/routes.h"

#include "http/multipart.h"
#include "services.h"
#include "storage/config.h"
#include "storage/file_store.h"

#include <sodium.h>

namespace qvo::storage {
namespace json = boost::json;
using namespace qvo::http;

namespace {

const Access kAdmins = Access::roles({"admin"});
// 2 MiB, 2097152 bytes, used both as the upload rule's limit and as the base of the route's body
// limit.
constexpr std::size_t kIconLimit = 2 * 1024 * 1024;
// The route's body limit is the icon limit plus 64 KiB, so a file just under 2 MiB plus its
// multipart framing still passes and the size is judged by the upload rule with its own message.
constexpr std::size_t kMultipartSlack = 64 * 1024;

Response getConfig(RequestContext& ctx) {
    return http::json(
        describeStorageConfig(loadStorageConfig(ctx.db(), ctx.tenantId()), ctx.services.secrets));
}

Response putConfig(RequestContext& ctx) {
    StorageInput input;
    // Absent fields become empty strings, which saveStorageConfig reads as meaningful: an empty
    // AccessKey ID turns the tenant's storage off and an empty secret keeps the stored one.
    input.accessKeyId = ctx.optString("access_key_id").value_or("");
    input.secret = ctx.optString("access_key_secret").value_or("");
    input.bucket = ctx.optString("bucket").value_or("");
    input.endpoint = ctx.optString("endpoint").value_or("");
    input.clearSecret = ctx.optBool("clear_secret", false);
    saveStorageConfig(ctx.db(), ctx.tenantId(), input, ctx.services.secrets);
    // The answer is reloaded from the database, so it shows what was saved rather than echoing the
    // input.
    return http::json(
        describeStorageConfig(loadStorageConfig(ctx.db(), ctx.tenantId()), ctx.services.secrets));
}

std::string probeName() {
    // 8 random bytes give 16 hex characters; the buffer holds 17 for the terminating NUL that
    // sodium_bin2hex writes.
    unsigned char raw[8];
    randombytes_buf(raw, sizeof raw);
    char hex[17];
    sodium_bin2hex(hex, sizeof hex, raw, sizeof raw);
    return hex;
}

json::object outcome(bool ok, std::string message) {
    return {{"ok", ok}, {"message", std::move(message)}};
}

// One object written, read back, compared and removed: each step says what failed.
json::object bucketRoundTrip(Services& services, const S3Settings& settings, std::int64_t tenantId) {
    // The key sits under the tenant's own prefix with a random part, so two tests running at once
    // use different objects.
    const std::string key = "quelvo/" + std::to_string(tenantId) + "/connection-test-" + probeName() + ".txt";
    const std::string content = "quelvo storage test " + key;
    try {
        S3Client client(services.outbound, settings);
        client.putObject(key, content, "text/plain");
        auto back = client.getObject(key);
        // Each early return deletes the test object first so the bucket is left without it; an
        // S3Error from any step, the deletes included, becomes a failed outcome carrying the
        // store's message.
        if (!back) {
            client.deleteObject(key);
            return outcome(false, "读取失败：写入的测试文件读不到");
        }
        if (*back != content) {
            client.deleteObject(key);
            return outcome(false, "读取失败：读回的内容与写入的不一致");
        }
        client.deleteObject(key);
    } catch (const S3Error& e) {
        return outcome(false, e.what());
    }
    return outcome(true, "连接成功：写入、读取、删除均正常（Bucket " + settings.bucket + "）");
}

// Without a bucket the files live in the database: the same three steps there, undone in the end.
json::object databaseRoundTrip(store::Connection& db, std::int64_t tenantId) {
    const std::string name = "connection-test-" + probeName();
    bool read = false;
    // Insert, read and delete run in one transaction, and the row is deleted before it ends, so no
    // test row remains afterwards.
    db.transaction([&] {
        db.exec("INSERT INTO stored_files (name, tenant_id, backend, content) VALUES (?, ?, 'database', ?)",
                name, tenantId, "dGVzdA==");
        read =
            db.scalarText("SELECT content FROM stored_files WHERE name = ?", name).value_or("") == "dGVzdA==";
        db.exec("DELETE FROM stored_files WHERE name = ?", name);
    });
    if (!read) return outcome(false, "数据库直存测试失败：写入的内容读不回来");
    return outcome(true, "未配置自有 OSS，文件直存数据库：写入、读取、删除均正常");
}

Response testConnection(RequestContext& ctx) {
    const auto config = loadStorageConfig(ctx.db(), ctx.tenantId());
    std::optional<S3Settings> settings;
    try {
        // A secret that cannot be opened is reported as ok false with the store's message instead
        // of an HTTP error, so the settings page can show it.
        settings = s3Settings(config, ctx.services.secrets);
    } catch (const S3Error& e) {
        return http::json(outcome(false, e.what()));
    }
    if (!settings) return http::json(databaseRoundTrip(ctx.db(), ctx.tenantId()));
    return http::json(bucketRoundTrip(ctx.services, *settings, ctx.tenantId()));
}

// The service's public address (a setting), else the address the caller reached it at, so the icon's
// address works on other sites too.
std::string publicBase(RequestContext& ctx) {
    std::string configured = ctx.services.config.publicUrl;
    while (!configured.empty() && configured.back() == '/') configured.pop_back();
    if (!configured.empty()) return configured;
    std::string host = ctx.header("Host");
    // Without a Host header the base is empty and the returned URL stays relative.
    if (host.empty()) return {};
    std::string proto = ctx.header("X-Forwarded-Proto");
    // Only the exact value "https" is kept; anything else, absence included, becomes "http".
    if (proto != "https") proto = "http";
    return proto + "://" + host;
}

Response uploadIcon(RequestContext& ctx) {
    auto form = parseMultipart(ctx.request);
    const auto* file = form.file("file");
    if (!file) badRequest("请选择要上传的文件");
    conversation::UploadRules rules;
    rules.maxBytes = kIconLimit;
    rules.mediaTypes = {"image"};
    rules.tooLargeDetail = "图片不能超过 2MB";
    // Icons are shown by browsers on tenants' sites: only the four web image formats.
    auto checked = conversation::inspectUpload(file->data, file->fileName, rules);
    static const char* kAllowed[] = {"image/png", "image/jpeg", "image/gif", "image/webp"};
    if (std::find(std::begin(kAllowed), std::end(kAllowed), checked.mime) == std::end(kAllowed))
        badRequest("仅支持 PNG / JPG / GIF / WEBP 图片");
    // The same rules go to storeTenantFile, which checks the file again before storing it.
    auto stored = storeTenantFile(ctx.services, ctx.db(), ctx.tenantId(), ctx.userId(), file->data,
                                  file->fileName, rules);
    return http::json(json::object{{"url", publicBase(ctx) + stored.url}});
}

Response serveBucketFile(RequestContext& ctx) {
    const std::string name = ctx.pathParam("name");
    // The upload record is read first because its MIME and media type decide the response headers.
    auto upload = conversation::findUpload(ctx.db(), name);
    if (!upload) notFound("文件不存在");
    std::optional<std::string> content;
    try {
        content = storedFileContent(ctx.services, ctx.db(), name);
    } catch (const S3Error& e) {
        // An unreachable store answers 502, apart from the 404 given for an unknown or vanished
        // file.
        throw HttpError(502, std::string("对象存储暂不可用：") + e.what());
    }
    if (!content) notFound("文件不存在");
    Response r;
    r.body = std::move(*content);
    r.contentType = upload->mime;
    r.header("X-Content-Type-Options", "nosniff");
    // The response is marked not to be type-sniffed and is sandboxed, with only same-origin media
    // and images allowed.
    r.header("Content-Security-Policy", "default-src 'none'; media-src 'self'; img-src 'self'; sandbox");
    r.header("Cache-Control", "private, max-age=86400");
    const bool media =
        upload->mediaType == "image" || upload->mediaType == "audio" || upload->mediaType == "video";
    // Anything that is not an image, audio or video is sent as a download.
    if (!media) r.header("Content-Disposition", "attachment");
    return r;
}

} // namespace

void registerRoutes(Registry& registry) {
    // The icon route is built apart so its bodyLimit can be set before it joins the list;
    // /api/files/{name} uses Access::open, so it needs no login.
    Route icon = cpuHeavy({Verb::post, "/api/admin/widget/icon", kAdmins, uploadIcon,
                           "upload the chat widget's launcher icon (PNG/JPEG/GIF/WEBP, 2 MB)"});
    icon.bodyLimit = kIconLimit + kMultipartSlack;
    registry.addRoutes({
        {Verb::get, "/api/admin/oss/config", kAdmins, getConfig,
         "the tenant's object storage (secret never shown)"},
        {Verb::put, "/api/admin/oss/config", kAdmins, putConfig,
         "save the tenant's object storage; empty secret keeps"},
        cpuHeavy({Verb::post, "/api/admin/oss/test", kAdmins, testConnection,
                  "put, get and delete a test object in the tenant's storage"}),
        std::move(icon),
        cpuHeavy({Verb::get, "/api/files/{name}", Access::open(), serveBucketFile,
                  "a file kept in a tenant's bucket (fetched through this service)"}),
    });
}

} // namespace qvo::storage
