-- Transfer rules: when an automatic conversation is handed to a person. keywords is a JSON array of
-- texts; builtin_key names a rule the service seeds (NULL for the tenant's own rules).
CREATE TABLE transfer_rules (
    id          INTEGER PRIMARY KEY AUTOINCREMENT,
    tenant_id   INTEGER NOT NULL,
    name        TEXT NOT NULL,
    rule_type   TEXT NOT NULL CHECK (rule_type IN ('explicit_request', 'negative_emotion', 'emergency_safety')),
    keywords    TEXT NOT NULL DEFAULT '[]',
    threshold   REAL NOT NULL DEFAULT 0.5,
    priority    INTEGER NOT NULL DEFAULT 100,
    enabled     INTEGER NOT NULL DEFAULT 1,
    builtin_key TEXT,
    created_at  TEXT NOT NULL,
    updated_at  TEXT NOT NULL,
    UNIQUE (tenant_id, builtin_key)
);
CREATE INDEX transfer_rules_tenant ON transfer_rules(tenant_id, priority);

-- One row per hand-over of a conversation to the queue. trigger_detail is JSON text
-- ({"detail": …, "keywords": […]}); context_snapshot is the conversation as it stood (JSON).
CREATE TABLE handover_records (
    id               INTEGER PRIMARY KEY AUTOINCREMENT,
    tenant_id        INTEGER NOT NULL,
    session_id       TEXT NOT NULL,
    trigger_type     TEXT NOT NULL,
    trigger_detail   TEXT NOT NULL DEFAULT '',
    context_snapshot TEXT NOT NULL DEFAULT '{}',
    created_at       TEXT NOT NULL
);
CREATE INDEX handover_records_tenant ON handover_records(tenant_id, created_at);

-- Bots: a named answerer with a persona (description, the model's system prompt) and knowledge of
-- its own (knowledge_entries.bot_id). channel_types and routing_keywords are JSON arrays of texts.
CREATE TABLE bots (
    id               INTEGER PRIMARY KEY AUTOINCREMENT,
    tenant_id        INTEGER NOT NULL,
    name             TEXT NOT NULL,
    description      TEXT NOT NULL DEFAULT '',
    channel_types    TEXT NOT NULL DEFAULT '[]',
    routing_keywords TEXT NOT NULL DEFAULT '[]',
    is_default       INTEGER NOT NULL DEFAULT 0,
    active           INTEGER NOT NULL DEFAULT 1,
    created_at       TEXT NOT NULL,
    updated_at       TEXT NOT NULL
);
CREATE INDEX bots_tenant ON bots(tenant_id);
