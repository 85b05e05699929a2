-- E-commerce: shops with sealed credentials and token health, the tenant's inbound key (hashed), the
-- order archive with its events, the product catalogue, and product cards on messages.
CREATE TABLE platform_shops (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    tenant_id INTEGER NOT NULL,
    platform TEXT NOT NULL,
    shop_name TEXT NOT NULL,
    enabled INTEGER NOT NULL DEFAULT 1,
    credentials TEXT NOT NULL DEFAULT '',
    channel_id INTEGER,
    token_expires_at TEXT NOT NULL DEFAULT '',
    last_probe_at TEXT NOT NULL DEFAULT '',
    last_probe_ok INTEGER NOT NULL DEFAULT 0,
    last_probe_msg TEXT NOT NULL DEFAULT '',
    last_alert_at TEXT NOT NULL DEFAULT '',
    msg_enabled INTEGER NOT NULL DEFAULT 0,
    msg_key_hash TEXT NOT NULL DEFAULT '',
    msg_key_hint TEXT NOT NULL DEFAULT '',
    msg_last_at TEXT NOT NULL DEFAULT '',
    last_sync_at TEXT NOT NULL DEFAULT '',
    created_at TEXT NOT NULL
);
CREATE INDEX platform_shops_tenant ON platform_shops(tenant_id, platform);

CREATE TABLE commerce_inbound_keys (
    tenant_id INTEGER PRIMARY KEY,
    key_hash TEXT NOT NULL UNIQUE,
    key_hint TEXT NOT NULL,
    created_at TEXT NOT NULL
);

CREATE TABLE orders (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    tenant_id INTEGER NOT NULL,
    platform TEXT NOT NULL,
    shop_id INTEGER NOT NULL,
    source TEXT NOT NULL DEFAULT '',
    order_no TEXT NOT NULL,
    customer_name TEXT NOT NULL DEFAULT '',
    customer_phone TEXT NOT NULL DEFAULT '',
    amount_fen INTEGER NOT NULL DEFAULT 0,
    status TEXT NOT NULL DEFAULT '',
    status_text TEXT NOT NULL DEFAULT '',
    order_time TEXT NOT NULL DEFAULT '',
    items TEXT NOT NULL DEFAULT '[]',
    logistics TEXT NOT NULL DEFAULT '{}',
    created_at TEXT NOT NULL,
    last_sync_at TEXT NOT NULL,
    UNIQUE (tenant_id, shop_id, order_no)
);
CREATE INDEX orders_tenant_time ON orders(tenant_id, order_time);
CREATE INDEX orders_tenant_phone ON orders(tenant_id, customer_phone);

CREATE TABLE order_events (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    tenant_id INTEGER NOT NULL,
    level TEXT NOT NULL,
    event TEXT NOT NULL,
    message TEXT NOT NULL,
    platform TEXT NOT NULL DEFAULT '',
    source TEXT NOT NULL DEFAULT '',
    order_no TEXT NOT NULL DEFAULT '',
    detail TEXT NOT NULL DEFAULT '{}',
    created_at TEXT NOT NULL
);
CREATE INDEX order_events_tenant ON order_events(tenant_id, id);

-- What the sandbox platforms were asked, so tests and operators see every call they answered.
CREATE TABLE commerce_sandbox_calls (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    tenant_id INTEGER NOT NULL,
    shop_id INTEGER NOT NULL,
    platform TEXT NOT NULL,
    operation TEXT NOT NULL,
    ok INTEGER NOT NULL,
    message TEXT NOT NULL DEFAULT '',
    created_at TEXT NOT NULL
);

CREATE TABLE products (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    tenant_id INTEGER NOT NULL,
    name TEXT NOT NULL,
    sku TEXT NOT NULL DEFAULT '',
    type TEXT NOT NULL DEFAULT 'goods',
    title TEXT NOT NULL DEFAULT '',
    subtitle TEXT NOT NULL DEFAULT '',
    cover_url TEXT NOT NULL DEFAULT '',
    price_fen INTEGER,
    unit TEXT NOT NULL DEFAULT '',
    tags TEXT NOT NULL DEFAULT '[]',
    action_label TEXT NOT NULL DEFAULT '',
    action_url TEXT NOT NULL DEFAULT '',
    channel_ids TEXT NOT NULL DEFAULT '',
    enabled INTEGER NOT NULL DEFAULT 1,
    created_at TEXT NOT NULL
);
CREATE INDEX products_tenant ON products(tenant_id, id);

-- A product card sent in a message: the card's JSON, empty for other messages.
ALTER TABLE messages ADD COLUMN card TEXT NOT NULL DEFAULT '';
