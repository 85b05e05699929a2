-- Where a tenant's uploaded files go: its own S3-compatible bucket (secret sealed with the service
-- key) or, without one, the database itself.
CREATE TABLE tenant_storage (
    tenant_id INTEGER PRIMARY KEY,
    access_key_id TEXT NOT NULL DEFAULT '',
    secret_sealed TEXT NOT NULL DEFAULT '',
    bucket TEXT NOT NULL DEFAULT '',
    endpoint TEXT NOT NULL DEFAULT '',
    updated_at TEXT NOT NULL
);

-- Files kept by the storage backends. backend 'database': content holds the file in Base64 (text
-- works the same on every engine); backend 'oss': the object lives at endpoint/bucket/object_key.
CREATE TABLE stored_files (
    name TEXT PRIMARY KEY,
    tenant_id INTEGER NOT NULL,
    backend TEXT NOT NULL,
    content TEXT NOT NULL DEFAULT '',
    endpoint TEXT NOT NULL DEFAULT '',
    bucket TEXT NOT NULL DEFAULT '',
    object_key TEXT NOT NULL DEFAULT ''
);
CREATE INDEX stored_files_tenant ON stored_files(tenant_id);
