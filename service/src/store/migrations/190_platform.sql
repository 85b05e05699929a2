-- The platform's side of its tenants: contacts and note, whether the platform stopped the tenant (its
-- accounts cannot sign in), whether the payment settings page is offered, and the reseller that
-- brought the tenant in.
ALTER TABLE tenants ADD COLUMN stopped_by_platform INTEGER NOT NULL DEFAULT 0;

CREATE TABLE tenant_profiles (
    tenant_id            INTEGER PRIMARY KEY REFERENCES tenants(id) ON DELETE CASCADE,
    contact_name         TEXT NOT NULL DEFAULT '',
    contact_phone        TEXT NOT NULL DEFAULT '',
    remark               TEXT NOT NULL DEFAULT '',
    pay_settings_visible INTEGER NOT NULL DEFAULT 0,
    reseller_id          INTEGER
);
CREATE INDEX tenant_profiles_reseller ON tenant_profiles(reseller_id);

-- Resellers: rates in per mille; balance is the withdrawable commission in fen.
CREATE TABLE resellers (
    tenant_id        INTEGER PRIMARY KEY REFERENCES tenants(id) ON DELETE CASCADE,
    discount_rate    INTEGER NOT NULL DEFAULT 600,
    commission_rate  INTEGER NOT NULL DEFAULT 400,
    balance          INTEGER NOT NULL DEFAULT 0 CHECK (balance >= 0),
    total_commission INTEGER NOT NULL DEFAULT 0,
    created_at       TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%S', 'now'))
);

-- One commission per paid order: the order number is unique, so a repeated payment notice books nothing.
CREATE TABLE reseller_earnings (
    id               INTEGER PRIMARY KEY AUTOINCREMENT,
    reseller_id      INTEGER NOT NULL REFERENCES tenants(id) ON DELETE CASCADE,
    order_no         TEXT NOT NULL UNIQUE,
    sub_tenant_id    INTEGER NOT NULL,
    plan_code        TEXT NOT NULL DEFAULT '',
    original_amount  INTEGER NOT NULL DEFAULT 0,
    paid_amount      INTEGER NOT NULL DEFAULT 0,
    discount_amount  INTEGER NOT NULL DEFAULT 0,
    commission       INTEGER NOT NULL DEFAULT 0,
    created_at       TEXT NOT NULL
);
CREATE INDEX reseller_earnings_reseller ON reseller_earnings(reseller_id, id);

CREATE TABLE reseller_withdrawals (
    id          INTEGER PRIMARY KEY AUTOINCREMENT,
    reseller_id INTEGER NOT NULL REFERENCES tenants(id) ON DELETE CASCADE,
    amount      INTEGER NOT NULL CHECK (amount > 0),
    status      TEXT NOT NULL DEFAULT 'pending' CHECK (status IN ('pending', 'approved', 'paid', 'rejected')),
    account     TEXT NOT NULL DEFAULT '',
    note        TEXT NOT NULL DEFAULT '',
    handled_by  INTEGER,
    created_at  TEXT NOT NULL,
    handled_at  TEXT
);
CREATE INDEX reseller_withdrawals_reseller ON reseller_withdrawals(reseller_id, id);

-- Saved texts of the public web site, by page key; a page without a row shows its built-in texts.
CREATE TABLE site_pages (
    page_key   TEXT PRIMARY KEY,
    content    TEXT NOT NULL DEFAULT '{}',
    updated_by INTEGER,
    updated_at TEXT NOT NULL
);
