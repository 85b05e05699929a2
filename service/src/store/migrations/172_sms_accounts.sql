-- A tenant's own account on the SMS aggregation platform (the secret sealed with the service key) and the
-- template of the agent-joined notice. No row, or an empty api_key, means the platform default account.
CREATE TABLE sms_accounts (
    tenant_id INTEGER PRIMARY KEY,
    api_key TEXT NOT NULL DEFAULT '',
    api_secret TEXT NOT NULL DEFAULT '',
    base_url TEXT NOT NULL DEFAULT '',
    template_code TEXT NOT NULL DEFAULT '',
    notify_template_code TEXT NOT NULL DEFAULT '',
    updated_at TEXT NOT NULL DEFAULT ''
);
