-- Bumped by every write to a tenant's knowledge; the in-memory retrieval index is rebuilt when it
-- differs from the version it was built from.
CREATE TABLE knowledge_versions (
    tenant_id INTEGER PRIMARY KEY,
    version INTEGER NOT NULL
);

-- Knowledge categories: entries refer to them by name.
CREATE TABLE knowledge_categories (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    tenant_id INTEGER NOT NULL,
    name TEXT NOT NULL,
    description TEXT NOT NULL DEFAULT '',
    sort INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%S', 'now'))
);
CREATE UNIQUE INDEX knowledge_categories_name ON knowledge_categories(tenant_id, name);

CREATE INDEX knowledge_entries_tenant_category ON knowledge_entries(tenant_id, category);
CREATE INDEX knowledge_misses_conversation ON knowledge_misses(conversation_id, status);
