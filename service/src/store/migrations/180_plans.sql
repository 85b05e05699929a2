-- Plans, conversation packs, each tenant's subscription and the orders that pay for them.
-- Money is integer fen; times are UTC text "YYYY-MM-DDTHH:MM:SS".
CREATE TABLE plans (
    code            TEXT PRIMARY KEY,
    name            TEXT NOT NULL,
    price_monthly   INTEGER NOT NULL DEFAULT 0,
    price_yearly    INTEGER NOT NULL DEFAULT 0,
    price_lifetime  INTEGER NOT NULL DEFAULT 0,
    max_agents      INTEGER NOT NULL DEFAULT 3,
    max_channels    INTEGER NOT NULL DEFAULT 1,
    max_sessions    INTEGER NOT NULL DEFAULT 0,
    kb_limit        INTEGER NOT NULL DEFAULT 100,
    features        TEXT NOT NULL DEFAULT '[]',
    active          INTEGER NOT NULL DEFAULT 1,
    sort            INTEGER NOT NULL DEFAULT 0,
    created_at      TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%S', 'now'))
);

INSERT INTO plans (code, name, price_monthly, price_yearly, price_lifetime, max_agents, max_channels, max_sessions, kb_limit, features, sort)
VALUES
    ('free', '体验版', 0, 0, 0, 2, 1, 200, 100, '["网页客服","AI 知识库问答","30 天试用"]', 0),
    ('standard', '标准版', 9900, 99000, 0, 5, 3, 3000, 1000, '["全渠道接入","AI 知识库问答","工单与客户管理"]', 1),
    ('pro', '专业版', 29900, 299000, 899000, 20, 10, 20000, 5000, '["全渠道接入","流程编排","BI 报表","开放接口"]', 2),
    ('enterprise', '旗舰版', 99900, 999000, 0, 100, 50, 0, 50000, '["全部功能","专属客户成功","私有化支持"]', 3);

-- AI conversation packs: conversations used once the plan's monthly ones are spent; they never expire.
CREATE TABLE session_packs (
    code        TEXT PRIMARY KEY,
    name        TEXT NOT NULL,
    price       INTEGER NOT NULL,
    sessions    INTEGER NOT NULL,
    active      INTEGER NOT NULL DEFAULT 1,
    sort        INTEGER NOT NULL DEFAULT 0
);

INSERT INTO session_packs (code, name, price, sessions, sort) VALUES
    ('pack_1k', '对话加量包 1000 次', 2000, 1000, 0),
    ('pack_10k', '对话加量包 10000 次', 20000, 10000, 1);

-- One row per tenant that has a plan. expire_at NULL means the plan never expires (lifetime).
-- trial_used: the free trial was taken once and is never offered again. disabled_by_expiry: the
-- expiry job disabled the tenant, so a payment may enable it again (a platform suspension stays).
CREATE TABLE subscriptions (
    tenant_id           INTEGER PRIMARY KEY REFERENCES tenants(id) ON DELETE CASCADE,
    plan_code           TEXT NOT NULL,
    expire_at           TEXT,
    session_credit      INTEGER NOT NULL DEFAULT 0,
    trial_used          INTEGER NOT NULL DEFAULT 0,
    disabled_by_expiry  INTEGER NOT NULL DEFAULT 0,
    updated_at          TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%S', 'now'))
);

-- Orders for plans and packs. The amount is always computed by the service. poll_secret_hash: the
-- hash of the one-time secret that lets the registering browser poll its order without a token.
CREATE TABLE payment_orders (
    id                INTEGER PRIMARY KEY AUTOINCREMENT,
    tenant_id         INTEGER NOT NULL REFERENCES tenants(id) ON DELETE CASCADE,
    order_no          TEXT NOT NULL UNIQUE,
    kind              TEXT NOT NULL CHECK (kind IN ('plan', 'pack')),
    plan_code         TEXT NOT NULL,
    plan_name         TEXT NOT NULL,
    months            INTEGER NOT NULL DEFAULT 0,
    lifetime          INTEGER NOT NULL DEFAULT 0,
    amount            INTEGER NOT NULL,
    channel           TEXT NOT NULL,
    client_type       TEXT NOT NULL DEFAULT 'web',
    status            TEXT NOT NULL DEFAULT 'pending',
    trade_no          TEXT,
    poll_secret_hash  TEXT,
    created_at        TEXT NOT NULL,
    paid_at           TEXT
);
CREATE INDEX payment_orders_tenant ON payment_orders(tenant_id, id);
