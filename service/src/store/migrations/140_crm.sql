-- Customer relations: one customer per real person, the identities (web visitor, channel user, phone,
-- e-mail) attached to it, and which conversation belongs to which customer. Merging moves identities,
-- conversations, tickets and deals to the target customer before the source row goes.
CREATE TABLE customers (
    id            INTEGER PRIMARY KEY,
    tenant_id     INTEGER NOT NULL REFERENCES tenants(id) ON DELETE CASCADE,
    name          TEXT NOT NULL DEFAULT '',
    phone         TEXT NOT NULL DEFAULT '',
    email         TEXT NOT NULL DEFAULT '',
    lifecycle     TEXT NOT NULL DEFAULT 'new',
    tags          TEXT NOT NULL DEFAULT '[]',
    merged        INTEGER NOT NULL DEFAULT 0,
    first_seen_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%S', 'now')),
    last_seen_at  TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%S', 'now'))
);
CREATE INDEX customers_tenant_seen ON customers(tenant_id, last_seen_at);
CREATE INDEX customers_tenant_phone ON customers(tenant_id, phone);
CREATE INDEX customers_tenant_email ON customers(tenant_id, email);

-- kind: client (web visitor id), channel (a platform's user id), email, phone.
CREATE TABLE customer_identities (
    id          INTEGER PRIMARY KEY,
    tenant_id   INTEGER NOT NULL REFERENCES tenants(id) ON DELETE CASCADE,
    customer_id INTEGER NOT NULL REFERENCES customers(id) ON DELETE CASCADE,
    kind        TEXT NOT NULL,
    source      TEXT NOT NULL DEFAULT '',
    channel_id  INTEGER NOT NULL DEFAULT 0,
    user_ref    TEXT NOT NULL,
    created_at  TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%S', 'now')),
    UNIQUE (tenant_id, kind, channel_id, user_ref)
);
CREATE INDEX customer_identities_customer ON customer_identities(customer_id);

CREATE TABLE customer_sessions (
    conversation_id TEXT PRIMARY KEY,
    tenant_id       INTEGER NOT NULL REFERENCES tenants(id) ON DELETE CASCADE,
    customer_id     INTEGER NOT NULL REFERENCES customers(id) ON DELETE CASCADE,
    identity_id     INTEGER NOT NULL DEFAULT 0,
    created_at      TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%S', 'now'))
);
CREATE INDEX customer_sessions_customer ON customer_sessions(tenant_id, customer_id);

-- In-app notices for one user (ticket overdue, deal expiring).
CREATE TABLE crm_notices (
    id         INTEGER PRIMARY KEY,
    tenant_id  INTEGER NOT NULL REFERENCES tenants(id) ON DELETE CASCADE,
    user_id    INTEGER NOT NULL,
    kind       TEXT NOT NULL,
    ref_id     INTEGER NOT NULL DEFAULT 0,
    text       TEXT NOT NULL,
    read_at    TEXT,
    created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%S', 'now'))
);
CREATE INDEX crm_notices_user ON crm_notices(tenant_id, user_id, id);

-- priority: low, normal, high, urgent. status: open, processing, resolved, closed.
CREATE TABLE tickets (
    id             INTEGER PRIMARY KEY,
    tenant_id      INTEGER NOT NULL REFERENCES tenants(id) ON DELETE CASCADE,
    customer_id    INTEGER NOT NULL DEFAULT 0,
    title          TEXT NOT NULL,
    content        TEXT NOT NULL DEFAULT '',
    customer_name  TEXT NOT NULL DEFAULT '',
    customer_phone TEXT NOT NULL DEFAULT '',
    priority       TEXT NOT NULL DEFAULT 'normal',
    status         TEXT NOT NULL DEFAULT 'open',
    session_id     TEXT NOT NULL DEFAULT '',
    assignee_id    INTEGER NOT NULL DEFAULT 0,
    assignee_name  TEXT NOT NULL DEFAULT '',
    sla_due_at     TEXT NOT NULL,
    sla_reminded   INTEGER NOT NULL DEFAULT 0,
    created_by     INTEGER NOT NULL DEFAULT 0,
    created_at     TEXT NOT NULL,
    updated_at     TEXT NOT NULL
);
CREATE INDEX tickets_tenant ON tickets(tenant_id, id);
CREATE INDEX tickets_customer ON tickets(tenant_id, customer_id);
CREATE INDEX tickets_due ON tickets(status, sla_reminded, sla_due_at);

CREATE TABLE ticket_logs (
    id            INTEGER PRIMARY KEY,
    tenant_id     INTEGER NOT NULL REFERENCES tenants(id) ON DELETE CASCADE,
    ticket_id     INTEGER NOT NULL REFERENCES tickets(id) ON DELETE CASCADE,
    action        TEXT NOT NULL,
    operator_id   INTEGER NOT NULL DEFAULT 0,
    operator_name TEXT NOT NULL DEFAULT '',
    note          TEXT NOT NULL DEFAULT '',
    created_at    TEXT NOT NULL
);
CREATE INDEX ticket_logs_ticket ON ticket_logs(ticket_id, id);
