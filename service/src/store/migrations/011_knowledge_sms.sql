-- Question-and-answer pairs the automatic answering works from. question holds one phrasing
-- per line; bot_id NULL means the tenant's global knowledge base.
CREATE TABLE knowledge_entries (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    tenant_id INTEGER NOT NULL,
    bot_id INTEGER,
    category TEXT NOT NULL DEFAULT '默认',
    question TEXT NOT NULL,
    answer TEXT NOT NULL,
    attachment TEXT NOT NULL DEFAULT '',
    active INTEGER NOT NULL DEFAULT 1,
    hit_count INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE INDEX knowledge_entries_tenant ON knowledge_entries(tenant_id, active);

-- Visitor questions the knowledge base could not answer.
CREATE TABLE knowledge_misses (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    tenant_id INTEGER NOT NULL,
    conversation_id TEXT NOT NULL,
    question TEXT NOT NULL,
    agent_answer TEXT NOT NULL DEFAULT '',
    llm_answer TEXT NOT NULL DEFAULT '',
    status TEXT NOT NULL DEFAULT 'pending',
    learned INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL
);
CREATE INDEX knowledge_misses_tenant ON knowledge_misses(tenant_id, status);

-- Verification codes sent by SMS. Only a keyed hash of the code is kept.
CREATE TABLE sms_codes (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    tenant_id INTEGER NOT NULL,
    conversation_id TEXT NOT NULL,
    mobile TEXT NOT NULL,
    code_hash TEXT NOT NULL,
    attempts INTEGER NOT NULL DEFAULT 0,
    used INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL,
    expires_at TEXT NOT NULL
);
CREATE INDEX sms_codes_mobile ON sms_codes(mobile, created_at);

-- What the sandbox SMS provider "sent": the full text as a phone would have received it.
CREATE TABLE sms_outbox (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    tenant_id INTEGER NOT NULL,
    mobile TEXT NOT NULL,
    text TEXT NOT NULL,
    provider TEXT NOT NULL,
    created_at TEXT NOT NULL
);
