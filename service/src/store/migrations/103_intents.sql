-- Intent recognition: the tenant's categories and labelled sample sentences, its trained model (one
-- per tenant, replaced only by a training that succeeds) and background tasks.
CREATE TABLE intent_categories (
    id         INTEGER PRIMARY KEY AUTOINCREMENT,
    tenant_id  INTEGER NOT NULL,
    name       TEXT NOT NULL,
    builtin    INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL,
    UNIQUE (tenant_id, name)
);

CREATE TABLE intent_samples (
    id         INTEGER PRIMARY KEY AUTOINCREMENT,
    tenant_id  INTEGER NOT NULL,
    intent_id  INTEGER NOT NULL REFERENCES intent_categories(id) ON DELETE CASCADE,
    text       TEXT NOT NULL,
    created_at TEXT NOT NULL
);
CREATE INDEX intent_samples_intent ON intent_samples(tenant_id, intent_id);

-- model: the classifier as JSON; report: its evaluation on held-out samples (JSON).
CREATE TABLE intent_models (
    tenant_id  INTEGER PRIMARY KEY,
    backend    TEXT NOT NULL,
    model      TEXT NOT NULL,
    report     TEXT NOT NULL,
    version    INTEGER NOT NULL,
    trained_at TEXT NOT NULL
);

-- status: pending, running, done, failed, canceled. payload: JSON text {"result": report}.
CREATE TABLE training_tasks (
    id         INTEGER PRIMARY KEY AUTOINCREMENT,
    tenant_id  INTEGER NOT NULL,
    kind       TEXT NOT NULL,
    status     TEXT NOT NULL,
    payload    TEXT NOT NULL DEFAULT '',
    error      TEXT NOT NULL DEFAULT '',
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE INDEX training_tasks_tenant ON training_tasks(tenant_id, status);
