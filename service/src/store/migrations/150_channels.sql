-- Channel administration: the outside platform's application id, the generated verification token,
-- the sealed secrets (never answered), kind-specific extras and the routing lists.
ALTER TABLE channels ADD COLUMN app_id TEXT NOT NULL DEFAULT '';
ALTER TABLE channels ADD COLUMN token TEXT NOT NULL DEFAULT '';
ALTER TABLE channels ADD COLUMN app_secret TEXT NOT NULL DEFAULT '';
ALTER TABLE channels ADD COLUMN aes_key TEXT NOT NULL DEFAULT '';
ALTER TABLE channels ADD COLUMN extra TEXT NOT NULL DEFAULT '{}';
ALTER TABLE channels ADD COLUMN extra_secret TEXT NOT NULL DEFAULT '';
ALTER TABLE channels ADD COLUMN bind_type TEXT NOT NULL DEFAULT '';
ALTER TABLE channels ADD COLUMN routing TEXT NOT NULL DEFAULT '{}';
ALTER TABLE channels ADD COLUMN updated_at TEXT NOT NULL DEFAULT '';

-- Platform message ids already taken in, so a replayed callback stores nothing twice.
CREATE TABLE channel_seen_messages (
    channel_id INTEGER NOT NULL,
    message_key TEXT NOT NULL,
    received_at TEXT NOT NULL,
    PRIMARY KEY (channel_id, message_key)
);

-- What went out to a platform: the sandbox providers' record, and queued e-mail replies.
CREATE TABLE channel_outbox (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    tenant_id INTEGER NOT NULL,
    channel_id INTEGER NOT NULL,
    kind TEXT NOT NULL,
    provider TEXT NOT NULL,
    recipient TEXT NOT NULL,
    conversation_id TEXT NOT NULL,
    content TEXT NOT NULL,
    status TEXT NOT NULL DEFAULT 'sent',
    attempts INTEGER NOT NULL DEFAULT 0,
    error TEXT NOT NULL DEFAULT '',
    created_at TEXT NOT NULL
);
CREATE INDEX channel_outbox_channel ON channel_outbox(tenant_id, channel_id, id);

-- Domain verification files served at the site root; a name is unique across the whole service.
CREATE TABLE channel_verify_files (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    tenant_id INTEGER NOT NULL,
    channel_id INTEGER NOT NULL,
    filename TEXT NOT NULL UNIQUE,
    content TEXT NOT NULL,
    created_at TEXT NOT NULL
);
CREATE INDEX channel_verify_files_channel ON channel_verify_files(tenant_id, channel_id);

-- E-mail channels: the last IMAP message taken in per mailbox, and the Message-IDs of the mails of
-- each conversation, for threading replies by In-Reply-To.
CREATE TABLE channel_mail_state (
    channel_id INTEGER PRIMARY KEY,
    uid_validity TEXT NOT NULL DEFAULT '',
    last_uid INTEGER NOT NULL DEFAULT 0,
    polled_at TEXT NOT NULL DEFAULT '',
    error TEXT NOT NULL DEFAULT ''
);
CREATE TABLE channel_mail_threads (
    channel_id INTEGER NOT NULL,
    message_id TEXT NOT NULL,
    conversation_id TEXT NOT NULL,
    sender TEXT NOT NULL,
    subject TEXT NOT NULL DEFAULT '',
    PRIMARY KEY (channel_id, message_id)
);
