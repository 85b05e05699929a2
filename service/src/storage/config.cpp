/*
 * Loads, describes and saves a tenant's object-storage credentials in tenant_storage, keeping the
 * secret sealed with the SecretBox. Loading gives an empty StorageConfig when the tenant has no
 * row, and describing answers only a hint of the secret. Saving validates the typed fields and
 * upserts the tenant's single row. s3Settings opens the sealed secret into settings for the S3
 * client, but only when the config is complete.
 */
#include "storage/config.h"

#include "core/secret_box.h"
#include "http/error.h"
#include "outbound/url.h"
#include "store/database.h"
#include "util/text.h"
#include "util/time.h"

namespace qvo::storage {
namespace json = boost::json;

StorageConfig loadStorageConfig(store::Connection& db, std::int64_t tenantId) {
    StorageConfig c;
    auto st = db.prepare(
        "SELECT access_key_id, secret_sealed, bucket, endpoint FROM tenant_storage WHERE tenant_id = ?");
    st.bindAll(tenantId);
    // With no row every field stays empty.
    if (st.step()) {
        c.accessKeyId = st.text(0);
        c.secretSealed = st.text(1);
        c.bucket = st.text(2);
        c.endpoint = st.text(3);
    }
    return c;
}

json::object describeStorageConfig(const StorageConfig& config, const core::SecretBox& box) {
    const bool configured = config.complete();
    const std::string hint = core::sealedHint(box, config.secretSealed);
    // backend and source follow complete(): "oss" and "tenant" when complete, else "database" and
    // "none".
    return json::object{{"configured", configured},
                        {"backend", configured ? "oss" : "database"},
                        {"source", configured ? "tenant" : "none"},
                        {"has_secret", !config.secretSealed.empty()},
                        {"secret_hint", hint},
                        {"access_key_id", config.accessKeyId},
                        {"bucket", config.bucket},
                        {"endpoint", config.endpoint}};
}

void saveStorageConfig(store::Connection& db, std::int64_t tenantId, const StorageInput& input,
                       const core::SecretBox& box) {
    StorageConfig next;
    next.accessKeyId = util::trim(input.accessKeyId);
    next.bucket = util::trim(input.bucket);
    next.endpoint = util::trim(input.endpoint);
    const std::string secret = util::trim(input.secret);
    // Limits are in bytes after trimming.
    if (next.accessKeyId.size() > 128 || secret.size() > 256) http::badRequest("AccessKey 过长");
    // Fields are checked only when an access key id is given; an empty id turns the tenant's
    // storage off.
    if (!next.accessKeyId.empty()) {
        if (next.bucket.empty()) http::badRequest("请填写 Bucket");
        if (!validBucket(next.bucket))
            http::badRequest("Bucket 名称不正确：只能含小写字母、数字、点和短横线，3-63 位");
        if (next.endpoint.empty()) http::badRequest("请填写 Endpoint");
        if (!outbound::typedEndpointOrigin(next.endpoint)) http::badRequest("Endpoint 格式不正确：填写主机名或 http(s) 地址");
        // A new secret is sealed; an empty one keeps the stored sealed secret unless clearSecret
        // is set, and a clear with no new secret is then refused below, since enabled storage
        // needs a secret.
        if (!secret.empty()) {
            next.secretSealed = box.seal(secret);
        } else if (!input.clearSecret) {
            next.secretSealed = loadStorageConfig(db, tenantId).secretSealed;
        }
        if (next.secretSealed.empty()) http::badRequest("请填写 AccessKey Secret");
    } else {
        // Turning the tenant's own storage off forgets its credentials, keeping only the addresses typed.
        next.secretSealed.clear();
    }
    // One row per tenant: an existing row is overwritten in full, including updated_at.
    db.exec(
        "INSERT INTO tenant_storage (tenant_id, access_key_id, secret_sealed, bucket, endpoint, updated_at) "
        "VALUES (?, ?, ?, ?, ?, ?) "
        "ON CONFLICT (tenant_id) DO UPDATE SET access_key_id = excluded.access_key_id, "
        "secret_sealed = excluded.secret_sealed, bucket = excluded.bucket, endpoint = excluded.endpoint, "
        "updated_at = excluded.updated_at",
        tenantId, next.accessKeyId, next.secretSealed, next.bucket, next.endpoint, util::nowUtc());
}

std::optional<S3Settings> s3Settings(const StorageConfig& config, const core::SecretBox& box) {
    if (!config.complete()) return std::nullopt;
    // A sealed secret that no longer opens, e.g. after the service key changed, raises S3Error
    // asking for it to be typed again.
    auto secret = box.open(config.secretSealed);
    if (!secret) throw S3Error("已保存的 AccessKey Secret 无法解密（服务密钥已更换），请重新填写");
    return S3Settings{config.endpoint, config.bucket, config.accessKeyId, *secret};
}

} // namespace qvo::storage
