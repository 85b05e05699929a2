-- Suggestions made from frequent unanswered questions: one row per group of similar questions of the
-- analysed period; applying writes a knowledge entry (entry_id).
CREATE TABLE knowledge_suggestions (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    tenant_id INTEGER NOT NULL,
    question TEXT NOT NULL,
    frequency INTEGER NOT NULL,
    period_start TEXT NOT NULL,
    candidate_answer TEXT NOT NULL DEFAULT '',
    suggestion TEXT NOT NULL DEFAULT '',
    status TEXT NOT NULL DEFAULT 'pending',
    entry_id INTEGER,
    created_at TEXT NOT NULL
);
CREATE INDEX knowledge_suggestions_tenant ON knowledge_suggestions(tenant_id, status);
