-- The BI report counts a tenant's messages of a date range.
CREATE INDEX messages_tenant_created ON messages(tenant_id, created_at);

-- Timed report summaries of a tenant (one row per tenant; absent = the defaults, switched off).
-- frequency: daily, weekly, monthly; day: weekday 1-7 (weekly) or day of month 1-28 (monthly);
-- channel: wecom or email; wecom_user and email_to: comma-separated recipients.
CREATE TABLE report_subscriptions (
    tenant_id  INTEGER PRIMARY KEY,
    enabled    INTEGER NOT NULL DEFAULT 0,
    frequency  TEXT NOT NULL DEFAULT 'daily',
    day        INTEGER NOT NULL DEFAULT 1,
    channel    TEXT NOT NULL DEFAULT 'wecom',
    wecom_user TEXT NOT NULL DEFAULT '',
    email_to   TEXT NOT NULL DEFAULT '',
    updated_at TEXT NOT NULL
);

-- Every summary sent or attempted. period is the report's period ("daily:2026-03-05",
-- "weekly:2026-03-02", "monthly:2026-02") for timed sends, "manual:<time>" for a send from the page;
-- a timed period that was sent once (status sent) is never sent again.
-- status: sent (the mail server or messaging provider took it), sandbox (recorded only), failed.
CREATE TABLE report_sends (
    id         INTEGER PRIMARY KEY AUTOINCREMENT,
    tenant_id  INTEGER NOT NULL,
    period     TEXT NOT NULL,
    channel    TEXT NOT NULL,
    recipients TEXT NOT NULL DEFAULT '',
    status     TEXT NOT NULL,
    detail     TEXT NOT NULL DEFAULT '',
    created_at TEXT NOT NULL
);
CREATE INDEX report_sends_tenant_period ON report_sends(tenant_id, period);

-- The messaging sandbox: what an enterprise-WeChat application message would have carried.
CREATE TABLE report_push_outbox (
    id         INTEGER PRIMARY KEY AUTOINCREMENT,
    tenant_id  INTEGER NOT NULL,
    recipient  TEXT NOT NULL,
    content    TEXT NOT NULL,
    created_at TEXT NOT NULL
);

-- Opened only by the audit retention job, inside its own transaction: audit rows older than cutoff may
-- then be deleted. Every other update or delete of audit_logs is refused by the store.
CREATE TABLE audit_retention_gate (
    id     INTEGER PRIMARY KEY AUTOINCREMENT,
    cutoff TEXT NOT NULL
);
