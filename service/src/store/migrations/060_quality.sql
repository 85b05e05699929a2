-- Real-time inspection of conversation text. quality_rules holds one set of switches per tenant
-- (no row means the defaults); quality_records keeps only the messages that hit a rule.
CREATE TABLE quality_rules (
    tenant_id        INTEGER PRIMARY KEY REFERENCES tenants(id) ON DELETE CASCADE,
    enabled          INTEGER NOT NULL DEFAULT 1,
    sensitive        INTEGER NOT NULL DEFAULT 1,
    agent_self_check INTEGER NOT NULL DEFAULT 1,
    negative_block   INTEGER NOT NULL DEFAULT 0,
    emotion_exclam   INTEGER NOT NULL DEFAULT 4 CHECK (emotion_exclam BETWEEN 1 AND 20),
    updated_at       TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%S', 'now'))
);

-- direction: in (a customer's message) or out (an agent's); level: watch, flag or block;
-- tags: a JSON array of tag names.
CREATE TABLE quality_records (
    id         INTEGER PRIMARY KEY AUTOINCREMENT,
    tenant_id  INTEGER NOT NULL REFERENCES tenants(id) ON DELETE CASCADE,
    session_id TEXT NOT NULL REFERENCES conversations(id) ON DELETE CASCADE,
    message_id INTEGER NOT NULL,
    direction  TEXT NOT NULL CHECK (direction IN ('in', 'out')),
    level      TEXT NOT NULL CHECK (level IN ('watch', 'flag', 'block')),
    score      INTEGER NOT NULL,
    tags       TEXT NOT NULL DEFAULT '[]',
    content    TEXT NOT NULL DEFAULT '',
    note       TEXT NOT NULL DEFAULT '',
    created_at TEXT NOT NULL
);
-- The list and the 24-hour summary read by tenant and time. The session filter reads by session and
-- tenant; leading with the session also serves the cascade when a conversation is deleted.
CREATE INDEX quality_records_tenant_time ON quality_records(tenant_id, created_at);
CREATE INDEX quality_records_session ON quality_records(session_id, tenant_id, created_at);
