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

-- A tenant's knowledge templates: snapshots of its knowledge (no bot ids), shared on the market once
-- the platform approves them. review_status: none, pending, approved, rejected.
CREATE TABLE knowledge_templates (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    tenant_id INTEGER NOT NULL,
    name TEXT NOT NULL,
    industry TEXT NOT NULL DEFAULT '',
    description TEXT NOT NULL DEFAULT '',
    review_status TEXT NOT NULL DEFAULT 'none',
    reject_reason TEXT NOT NULL DEFAULT '',
    created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%S', 'now')),
    reviewed_at TEXT
);
CREATE INDEX knowledge_templates_tenant ON knowledge_templates(tenant_id);
CREATE INDEX knowledge_templates_status ON knowledge_templates(review_status);

CREATE TABLE knowledge_template_entries (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    template_id INTEGER NOT NULL REFERENCES knowledge_templates(id) ON DELETE CASCADE,
    category TEXT NOT NULL,
    question TEXT NOT NULL,
    answer TEXT NOT NULL
);
CREATE INDEX knowledge_template_entries_template ON knowledge_template_entries(template_id);
