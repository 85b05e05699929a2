-- The tenant's own language model: address, model name and the API key sealed with the service key.
CREATE TABLE tenant_model_config (
    tenant_id INTEGER PRIMARY KEY,
    base_url TEXT NOT NULL DEFAULT '',
    model TEXT NOT NULL DEFAULT '',
    api_key_sealed TEXT NOT NULL DEFAULT '',
    updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%S', 'now'))
);

-- The tenant's sensitive words: `block` stops a visitor's message, `flag` records it for inspection.
CREATE TABLE sensitive_words (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    tenant_id INTEGER NOT NULL,
    word TEXT NOT NULL,
    action TEXT NOT NULL CHECK (action IN ('block', 'flag')),
    created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%S', 'now'))
);
CREATE UNIQUE INDEX sensitive_words_tenant_word ON sensitive_words(tenant_id, word);
