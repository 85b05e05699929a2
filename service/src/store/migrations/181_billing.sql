-- Merchant credentials per tenant and channel (tenant 0: the platform's own merchant), in-service
-- notices, invoice requests, registration contacts and password-recovery codes.
CREATE TABLE payment_merchants (
    tenant_id   INTEGER NOT NULL,
    channel     TEXT NOT NULL,
    config      TEXT NOT NULL DEFAULT '{}',
    enabled     INTEGER NOT NULL DEFAULT 1,
    updated_at  TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%S', 'now')),
    PRIMARY KEY (tenant_id, channel)
);

-- The sandbox gateway's own side of each channel (its signing key), standing in for the provider.
CREATE TABLE payment_sandbox_keys (
    channel     TEXT PRIMARY KEY,
    secret      TEXT NOT NULL
);

-- What the sandbox gateway was asked and what it answered, for the demo and the tests.
CREATE TABLE payment_sandbox_log (
    id          INTEGER PRIMARY KEY AUTOINCREMENT,
    channel     TEXT NOT NULL,
    order_no    TEXT NOT NULL,
    action      TEXT NOT NULL,
    detail      TEXT NOT NULL DEFAULT '',
    created_at  TEXT NOT NULL
);

CREATE TABLE billing_notices (
    id          INTEGER PRIMARY KEY AUTOINCREMENT,
    tenant_id   INTEGER NOT NULL REFERENCES tenants(id) ON DELETE CASCADE,
    kind        TEXT NOT NULL,
    title       TEXT NOT NULL,
    content     TEXT NOT NULL DEFAULT '',
    dedupe_key  TEXT,
    is_read     INTEGER NOT NULL DEFAULT 0,
    created_at  TEXT NOT NULL,
    UNIQUE (tenant_id, dedupe_key)
);

CREATE TABLE invoices (
    id          INTEGER PRIMARY KEY AUTOINCREMENT,
    tenant_id   INTEGER NOT NULL REFERENCES tenants(id) ON DELETE CASCADE,
    order_no    TEXT NOT NULL,
    title_type  TEXT NOT NULL,
    title_name  TEXT NOT NULL,
    tax_no      TEXT NOT NULL DEFAULT '',
    remark      TEXT NOT NULL DEFAULT '',
    amount      INTEGER NOT NULL,
    status      TEXT NOT NULL DEFAULT 'pending',
    created_at  TEXT NOT NULL,
    handled_at  TEXT
);
CREATE INDEX invoices_tenant ON invoices(tenant_id, id);

CREATE TABLE tenant_registrations (
    tenant_id      INTEGER PRIMARY KEY REFERENCES tenants(id) ON DELETE CASCADE,
    contact_name   TEXT NOT NULL DEFAULT '',
    contact_phone  TEXT NOT NULL DEFAULT '',
    channel_phone  TEXT NOT NULL DEFAULT '',
    created_at     TEXT NOT NULL
);

-- One row per account text and channel: the latest code (hashed), when it was sent, how often it was
-- tried. Kept also for accounts that do not exist, so answers and limits do not reveal which do.
CREATE TABLE password_reset_codes (
    account     TEXT NOT NULL,
    channel     TEXT NOT NULL,
    code_hash   TEXT NOT NULL,
    sent_at     TEXT NOT NULL,
    expires_at  TEXT NOT NULL,
    attempts    INTEGER NOT NULL DEFAULT 0,
    PRIMARY KEY (account, channel)
);
