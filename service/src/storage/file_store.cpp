/*
 * Stores a tenant's uploaded file either as base64 text in the stored_files table or as an object
 * in the tenant's bucket, and reads it back again. storeTenantFile runs the upload checks, loads
 * the tenant's storage configuration and lets s3Settings choose the backend: no settings means a
 * database row, otherwise the object is put into the bucket and its endpoint, bucket and key are
 * recorded. databaseFileContent reads database rows only. storedFileContent reads either kind,
 * fetching bucket objects with the tenant's current settings.
 */
#include "storage/file_store.h"

#include "http/error.h"
#include "services.h"
#include "storage/config.h"
#include "util/base64.h"

namespace qvo::storage {

namespace {
constexpr std::string_view kBucketUrlPrefix = "/api/files/";

// Groups each tenant's objects under one prefix: tenant 42 and name "ab.png" give
// "quelvo/42/ab.png"; the name is the one inspectUpload produced, not the client's file name.
std::string objectKey(std::int64_t tenantId, const std::string& name) {
    return "quelvo/" + std::to_string(tenantId) + "/" + name;
}
} // namespace

conversation::StoredUpload storeTenantFile(Services& services, store::Connection& db, std::int64_t tenantId,
                                           std::optional<std::int64_t> uploaderId, std::string_view content,
                                           std::string_view clientFileName,
                                           const conversation::UploadRules& rules) {
    // The upload rules run before the configuration is read, so a refused file throws before
    // anything is written anywhere.
    auto upload = conversation::inspectUpload(content, clientFileName, rules);
    upload.tenantId = tenantId;
    const auto config = loadStorageConfig(db, tenantId);
    std::optional<S3Settings> s3;
    try {
        // A stored secret that cannot be opened arrives as S3Error and is answered with 502; an
        // incomplete configuration leaves s3 empty, which selects the database branch.
        s3 = s3Settings(config, services.secrets);
    } catch (const S3Error& e) {
        throw http::HttpError(502, std::string("对象存储不可用：") + e.what());
    }

    if (!s3) {
        // The stored_files row and the upload record share one transaction, so neither is kept
        // without the other.
        db.transaction([&] {
            db.exec(
                "INSERT INTO stored_files (name, tenant_id, backend, content) VALUES (?, ?, 'database', ?)",
                upload.name, tenantId, util::toBase64(content));
            conversation::recordUpload(db, upload, uploaderId);
        });
        return upload;
    }

    // The object goes up first and outside any transaction; should recording it fail, it is removed again.
    const std::string key = objectKey(tenantId, upload.name);
    try {
        S3Client client(services.outbound, *s3);
        client.putObject(key, std::string(content), upload.mime);
        try {
            // The URL points at /api/files/{name}, which serveBucketFile answers by fetching the
            // object through this service.
            upload.url = std::string(kBucketUrlPrefix) + upload.name;
            db.transaction([&] {
                db.exec("INSERT INTO stored_files (name, tenant_id, backend, endpoint, bucket, object_key) "
                        "VALUES (?, ?, 'oss', ?, ?, ?)",
                        upload.name, tenantId, s3->endpoint, s3->bucket, key);
                conversation::recordUpload(db, upload, uploaderId);
            });
        } catch (...) {
            try {
                client.deleteObject(key);
            } catch (const S3Error&) {
            }
            // A non-S3Error, such as a database error, passes the outer handler unchanged; only
            // S3Error from the client's construction or the put becomes 502.
            throw;
        }
    } catch (const S3Error& e) {
        throw http::HttpError(502, std::string("文件上传到对象存储失败：") + e.what());
    }
    return upload;
}

std::optional<std::string> databaseFileContent(store::Connection& db, std::string_view name) {
    auto encoded =
        db.scalarText("SELECT content FROM stored_files WHERE name = ? AND backend = 'database'", name);
    // No row, or a row kept by another backend, gives nothing.
    if (!encoded) return std::nullopt;
    return util::fromBase64(*encoded);
}

std::optional<std::string> storedFileContent(Services& services, store::Connection& db,
                                             std::string_view name) {
    auto st = db.prepare(
        "SELECT tenant_id, backend, content, endpoint, bucket, object_key FROM stored_files WHERE name = ?");
    st.bindAll(name);
    if (!st.step()) return std::nullopt;
    const std::int64_t tenantId = st.int64(0);
    const std::string backend = st.text(1);
    if (backend == "database") return util::fromBase64(st.text(2));
    const std::string endpoint = st.text(3), bucket = st.text(4), key = st.text(5);
    // The object is read with the tenant's current keys, as long as they still point at its bucket.
    auto s3 = s3Settings(loadStorageConfig(db, tenantId), services.secrets);
    // When the tenant has removed the configuration or moved to another endpoint or bucket, the
    // object is treated as gone instead of being asked for at the wrong store; an S3Error from
    // s3Settings propagates to the caller.
    if (!s3 || s3->endpoint != endpoint || s3->bucket != bucket) return std::nullopt;
    return S3Client(services.outbound, *s3).getObject(key);
}

} // namespace qvo::storage
