-- Deals: signed customers with contract and renewal amounts, expiry, the responsible agent, follow-up
-- notes, and the reminder log (one row per step and channel; a renewal clears it for the new cycle).
CREATE TABLE deals (
    id              INTEGER PRIMARY KEY,
    tenant_id       INTEGER NOT NULL REFERENCES tenants(id) ON DELETE CASCADE,
    customer_id     INTEGER NOT NULL DEFAULT 0,
    customer_name   TEXT NOT NULL,
    category        TEXT NOT NULL DEFAULT '',
    phone           TEXT NOT NULL DEFAULT '',
    address         TEXT NOT NULL DEFAULT '',
    source          TEXT NOT NULL DEFAULT '',
    intent_at       TEXT NOT NULL DEFAULT '',
    deal_at         TEXT NOT NULL DEFAULT '',
    expire_at       TEXT NOT NULL DEFAULT '',
    intent_content  TEXT NOT NULL DEFAULT '',
    deal_content    TEXT NOT NULL DEFAULT '',
    contract_amount REAL NOT NULL DEFAULT 0,
    renew_amount    REAL NOT NULL DEFAULT 0,
    attachments     TEXT NOT NULL DEFAULT '[]',
    owner_id        INTEGER NOT NULL DEFAULT 0,
    follow_records  TEXT NOT NULL DEFAULT '[]',
    created_at      TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%S', 'now')),
    updated_at      TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%S', 'now'))
);
CREATE INDEX deals_tenant ON deals(tenant_id, id);
CREATE INDEX deals_tenant_phone ON deals(tenant_id, phone);

-- step: the days-left value of the step (window, window - interval, …, 0); one row per channel.
CREATE TABLE deal_reminds (
    id         INTEGER PRIMARY KEY,
    tenant_id  INTEGER NOT NULL REFERENCES tenants(id) ON DELETE CASCADE,
    deal_id    INTEGER NOT NULL REFERENCES deals(id) ON DELETE CASCADE,
    step       INTEGER NOT NULL,
    channel    TEXT NOT NULL,
    days_left  INTEGER NOT NULL,
    created_at TEXT NOT NULL,
    UNIQUE (deal_id, step, channel)
);

CREATE TABLE deal_settings (
    tenant_id     INTEGER PRIMARY KEY REFERENCES tenants(id) ON DELETE CASCADE,
    sms_enabled   INTEGER NOT NULL DEFAULT 0,
    window_days   INTEGER NOT NULL DEFAULT 30,
    interval_days INTEGER NOT NULL DEFAULT 5,
    sms_template  TEXT NOT NULL DEFAULT ''
);

-- Live translation: per conversation the switch and the customer's language; translated visitor
-- messages are kept so a history reload does not ask the model again.
CREATE TABLE conversation_translation (
    conversation_id TEXT PRIMARY KEY,
    tenant_id       INTEGER NOT NULL REFERENCES tenants(id) ON DELETE CASCADE,
    enabled         INTEGER NOT NULL DEFAULT 0,
    lang            TEXT NOT NULL DEFAULT 'en'
);

CREATE TABLE translation_cache (
    tenant_id  INTEGER NOT NULL REFERENCES tenants(id) ON DELETE CASCADE,
    source_key TEXT NOT NULL,
    target     TEXT NOT NULL,
    translated TEXT NOT NULL,
    PRIMARY KEY (tenant_id, source_key, target)
);
