-- Vectors of knowledge questions for semantic search (the service computes them itself; 256
-- float32 values, little-endian, in Base64), kept beside the entries; fingerprint tells a stale
-- vector from a current one.
CREATE TABLE knowledge_vectors (
    entry_id INTEGER PRIMARY KEY,
    tenant_id INTEGER NOT NULL,
    fingerprint TEXT NOT NULL,
    vector TEXT NOT NULL
);
CREATE INDEX knowledge_vectors_tenant ON knowledge_vectors(tenant_id);

-- A tenant's outside vector service (DashVector); the API key sealed with the service key.
CREATE TABLE tenant_vector (
    tenant_id INTEGER PRIMARY KEY,
    api_key_sealed TEXT NOT NULL DEFAULT '',
    endpoint TEXT NOT NULL DEFAULT '',
    collection TEXT NOT NULL DEFAULT '',
    updated_at TEXT NOT NULL
);
