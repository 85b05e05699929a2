-- Telephone calls of the voice chain and their transcript sentences. `status` holds the words the page
-- shows (进行中, 分析中, 已完成, 分析失败); `state` the position in the chain while the call is in progress.
CREATE TABLE voice_calls (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    tenant_id INTEGER NOT NULL,
    phone TEXT NOT NULL DEFAULT '',
    channel TEXT NOT NULL DEFAULT '呼入',
    agent_id INTEGER,
    gateway TEXT NOT NULL DEFAULT 'mock',
    status TEXT NOT NULL DEFAULT '进行中',
    state TEXT NOT NULL DEFAULT 'ringing',
    bridged INTEGER NOT NULL DEFAULT 0,
    started_at TEXT NOT NULL,
    ended_at TEXT NOT NULL DEFAULT '',
    duration_sec INTEGER NOT NULL DEFAULT 0,
    quality_score INTEGER,
    tags TEXT NOT NULL DEFAULT '[]',
    summary TEXT NOT NULL DEFAULT '',
    quality_note TEXT NOT NULL DEFAULT ''
);
CREATE INDEX voice_calls_tenant ON voice_calls(tenant_id, started_at);

CREATE TABLE voice_segments (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    call_id INTEGER NOT NULL,
    tenant_id INTEGER NOT NULL,
    role TEXT NOT NULL,
    text TEXT NOT NULL,
    created_at TEXT NOT NULL
);
CREATE INDEX voice_segments_call ON voice_segments(call_id, id);
