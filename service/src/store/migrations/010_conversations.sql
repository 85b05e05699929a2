-- Inbound channels as far as the conversation engine needs them: the source code, the queue
-- priority and the chat-window overrides. The channel administration extends this table.
CREATE TABLE channels (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    tenant_id INTEGER NOT NULL,
    kind TEXT NOT NULL DEFAULT 'web',
    name TEXT NOT NULL DEFAULT '',
    enabled INTEGER NOT NULL DEFAULT 1,
    priority INTEGER NOT NULL DEFAULT 0,
    widget_config TEXT NOT NULL DEFAULT '{}',
    created_at TEXT NOT NULL
);
CREATE INDEX channels_tenant ON channels(tenant_id);

-- One visitor conversation. status: ai, waiting, active, closed.
CREATE TABLE conversations (
    id TEXT PRIMARY KEY,
    tenant_id INTEGER NOT NULL,
    channel_id INTEGER NOT NULL DEFAULT 0,
    source TEXT NOT NULL DEFAULT 'web',
    status TEXT NOT NULL DEFAULT 'ai',
    client_id TEXT NOT NULL DEFAULT '',
    customer_name TEXT NOT NULL DEFAULT '',
    customer_phone TEXT NOT NULL DEFAULT '',
    lang TEXT NOT NULL DEFAULT 'zh',
    bot_id INTEGER NOT NULL DEFAULT 0,
    owner_id INTEGER,
    transferred INTEGER NOT NULL DEFAULT 0,
    queued_at TEXT,
    accepted_at TEXT,
    created_at TEXT NOT NULL,
    ended_at TEXT,
    closed_by TEXT NOT NULL DEFAULT '',
    summary TEXT NOT NULL DEFAULT '',
    last_message TEXT NOT NULL DEFAULT '',
    last_message_at TEXT,
    rating INTEGER,
    rating_note TEXT NOT NULL DEFAULT '',
    source_url TEXT NOT NULL DEFAULT '',
    landing_page TEXT NOT NULL DEFAULT '',
    referer TEXT NOT NULL DEFAULT '',
    utm_source TEXT NOT NULL DEFAULT '',
    utm_medium TEXT NOT NULL DEFAULT '',
    utm_campaign TEXT NOT NULL DEFAULT '',
    ip TEXT NOT NULL DEFAULT '',
    user_agent TEXT NOT NULL DEFAULT ''
);
CREATE INDEX conversations_tenant_status ON conversations(tenant_id, status);
CREATE INDEX conversations_tenant_client ON conversations(tenant_id, client_id);

-- sender: customer, agent, ai, system.
CREATE TABLE messages (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    conversation_id TEXT NOT NULL REFERENCES conversations(id) ON DELETE CASCADE,
    tenant_id INTEGER NOT NULL,
    sender TEXT NOT NULL,
    agent_id INTEGER,
    agent_name TEXT NOT NULL DEFAULT '',
    content TEXT NOT NULL DEFAULT '',
    content_original TEXT NOT NULL DEFAULT '',
    media_type TEXT NOT NULL DEFAULT '',
    media_url TEXT NOT NULL DEFAULT '',
    file_name TEXT NOT NULL DEFAULT '',
    file_size INTEGER NOT NULL DEFAULT 0,
    knowledge_id INTEGER,
    created_at TEXT NOT NULL
);
CREATE INDEX messages_conversation ON messages(conversation_id, id);

-- Agents seated on a conversation. role: owner or colleague.
CREATE TABLE participants (
    conversation_id TEXT NOT NULL REFERENCES conversations(id) ON DELETE CASCADE,
    tenant_id INTEGER NOT NULL,
    user_id INTEGER NOT NULL,
    role TEXT NOT NULL,
    joined_at TEXT NOT NULL,
    PRIMARY KEY (conversation_id, user_id)
);
CREATE INDEX participants_user ON participants(tenant_id, user_id);

-- How far each agent has read each conversation (also for agents not seated on it).
CREATE TABLE conversation_reads (
    conversation_id TEXT NOT NULL REFERENCES conversations(id) ON DELETE CASCADE,
    user_id INTEGER NOT NULL,
    last_read_id INTEGER NOT NULL DEFAULT 0,
    PRIMARY KEY (conversation_id, user_id)
);

-- Agent status: online, busy, break, summary, offline. No row means online.
CREATE TABLE agent_status (
    user_id INTEGER PRIMARY KEY,
    tenant_id INTEGER NOT NULL,
    status TEXT NOT NULL,
    updated_at TEXT NOT NULL
);

-- Skills an agent is good at; a skill equal to a conversation's source code or channel kind
-- makes that conversation rank higher in the agent's recommendation.
CREATE TABLE agent_skills (
    tenant_id INTEGER NOT NULL,
    user_id INTEGER NOT NULL,
    skill TEXT NOT NULL,
    PRIMARY KEY (user_id, skill)
);

-- Files uploaded by visitors and agents. tenant_id is NULL for visitor uploads, which carry
-- no token; the stored name is random and unguessable.
CREATE TABLE uploads (
    name TEXT PRIMARY KEY,
    tenant_id INTEGER,
    uploader_id INTEGER,
    mime TEXT NOT NULL,
    media_type TEXT NOT NULL,
    file_name TEXT NOT NULL,
    size INTEGER NOT NULL,
    created_at TEXT NOT NULL
);
