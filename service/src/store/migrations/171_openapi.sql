-- Open-interface applications. Each credential's secret is kept twice: as a SHA-256 hash (the header
-- scheme compares against it) and sealed with the service key (the signed scheme needs the key itself).
CREATE TABLE openapi_apps (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    tenant_id INTEGER NOT NULL,
    name TEXT NOT NULL,
    app_id TEXT NOT NULL UNIQUE,
    secret_hash TEXT NOT NULL,
    secret_sealed TEXT NOT NULL,
    active INTEGER NOT NULL DEFAULT 1,
    qps_limit INTEGER NOT NULL DEFAULT 10,
    day_limit INTEGER NOT NULL DEFAULT 10000,
    sandbox_app_id TEXT NOT NULL DEFAULT '',
    sandbox_secret_hash TEXT NOT NULL DEFAULT '',
    sandbox_secret_sealed TEXT NOT NULL DEFAULT '',
    sandbox_active INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL
);
CREATE INDEX openapi_apps_tenant ON openapi_apps(tenant_id, id);
CREATE INDEX openapi_apps_sandbox ON openapi_apps(sandbox_app_id);

-- Calls per credential and UTC day (the daily quota).
CREATE TABLE openapi_usage (
    credential TEXT NOT NULL,
    day TEXT NOT NULL,
    calls INTEGER NOT NULL DEFAULT 0,
    PRIMARY KEY (credential, day)
);

-- Nonces of signed calls seen within the time window, shared by every instance on the store.
CREATE TABLE openapi_nonces (
    credential TEXT NOT NULL,
    nonce TEXT NOT NULL,
    expires_at TEXT NOT NULL,
    PRIMARY KEY (credential, nonce)
);
CREATE INDEX openapi_nonces_expiry ON openapi_nonces(expires_at);
