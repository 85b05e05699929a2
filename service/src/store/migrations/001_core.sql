-- Tenants, users and sign-in tokens. Times are UTC text "YYYY-MM-DDTHH:MM:SS".
CREATE TABLE tenants (
    id          INTEGER PRIMARY KEY,
    name        TEXT NOT NULL,
    status      TEXT NOT NULL DEFAULT 'enabled' CHECK (status IN ('enabled', 'pending', 'disabled')),
    settings    TEXT NOT NULL DEFAULT '{}',
    created_at  TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%S', 'now'))
);

-- Tenant 0 is the platform itself: it holds the super-administrators and no business data.
INSERT INTO tenants (id, name, status) VALUES (0, 'Quelvo 平台', 'enabled');

CREATE TABLE users (
    id             INTEGER PRIMARY KEY,
    tenant_id      INTEGER NOT NULL REFERENCES tenants(id) ON DELETE CASCADE,
    username       TEXT NOT NULL,
    nickname       TEXT NOT NULL DEFAULT '',
    role           TEXT NOT NULL CHECK (role IN ('agent', 'admin', 'superadmin')),
    password_hash  TEXT NOT NULL,
    phone          TEXT,
    email          TEXT,
    avatar         TEXT NOT NULL DEFAULT '',
    enabled        INTEGER NOT NULL DEFAULT 1,
    group_id       INTEGER,
    last_login_at  TEXT,
    created_at     TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%S', 'now')),
    UNIQUE (tenant_id, username)
);
CREATE INDEX users_username ON users(username);
CREATE INDEX users_phone ON users(phone);

CREATE TABLE tokens (
    token_hash  TEXT PRIMARY KEY,
    user_id     INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    created_at  TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%S', 'now')),
    expires_at  TEXT NOT NULL,
    revoked     INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX tokens_user ON tokens(user_id);
