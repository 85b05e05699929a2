-- Each tenant's master payment switch (tenant 0: the platform's own); no row means on.
CREATE TABLE payment_settings (
    tenant_id   INTEGER PRIMARY KEY,
    enabled     INTEGER NOT NULL DEFAULT 1,
    updated_at  TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%S', 'now'))
);
