-- Conversation flows. graph is the draft being edited (JSON {"nodes": [...], "edges": [...]});
-- published_graph is the copy that runs for conversations, replaced only by a publish.
CREATE TABLE flows (
    id              INTEGER PRIMARY KEY AUTOINCREMENT,
    tenant_id       INTEGER NOT NULL,
    name            TEXT NOT NULL,
    description     TEXT NOT NULL DEFAULT '',
    status          TEXT NOT NULL DEFAULT 'draft',
    graph           TEXT NOT NULL DEFAULT '{"nodes":[],"edges":[]}',
    published_graph TEXT,
    published_at    TEXT,
    created_at      TEXT NOT NULL,
    updated_at      TEXT NOT NULL
);
CREATE INDEX flows_tenant ON flows(tenant_id, id);

-- One row per run of a published flow for a conversation or a timed trigger. state holds what a run
-- waiting at an approval node needs to go on (JSON: graph, node, customer text, node outputs, reply).
CREATE TABLE flow_runs (
    id           INTEGER PRIMARY KEY AUTOINCREMENT,
    tenant_id    INTEGER NOT NULL,
    flow_id      INTEGER NOT NULL,
    session_id   TEXT NOT NULL DEFAULT '',
    trigger_text TEXT NOT NULL DEFAULT '',
    status       TEXT NOT NULL,
    reply        TEXT NOT NULL DEFAULT '',
    state        TEXT NOT NULL DEFAULT '{}',
    created_at   TEXT NOT NULL,
    updated_at   TEXT NOT NULL
);
CREATE INDEX flow_runs_flow ON flow_runs(tenant_id, flow_id, id);

-- Cron-timed triggers of a flow. next_run_at is the next due minute (UTC text); a window missed while
-- the service was down runs once, after which the next one is computed from the current time. When
-- the tenant's zone (zone_minutes: the offset next_run_at was counted in) has changed since, the due
-- time is counted again in the new zone first.
CREATE TABLE flow_schedules (
    id           INTEGER PRIMARY KEY AUTOINCREMENT,
    tenant_id    INTEGER NOT NULL,
    flow_id      INTEGER NOT NULL,
    name         TEXT NOT NULL DEFAULT '',
    cron         TEXT NOT NULL,
    trigger_text TEXT NOT NULL DEFAULT '',
    channel_type TEXT NOT NULL DEFAULT 'web',
    channel_id   INTEGER NOT NULL DEFAULT 0,
    user_ref     TEXT NOT NULL DEFAULT '',
    enabled      INTEGER NOT NULL DEFAULT 1,
    last_run_at  TEXT,
    next_run_at  TEXT,
    zone_minutes INTEGER NOT NULL DEFAULT 480,
    created_at   TEXT NOT NULL,
    updated_at   TEXT NOT NULL
);
CREATE INDEX flow_schedules_flow ON flow_schedules(tenant_id, flow_id);
CREATE INDEX flow_schedules_due ON flow_schedules(enabled, next_run_at);
