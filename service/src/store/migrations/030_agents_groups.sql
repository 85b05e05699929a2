-- Agents' registered names and masked identity cards; groups of agents with an optional leader.
-- Membership is users.group_id (one group per agent).
ALTER TABLE users ADD COLUMN real_name TEXT NOT NULL DEFAULT '';
ALTER TABLE users ADD COLUMN id_card_masked TEXT NOT NULL DEFAULT '';

CREATE TABLE agent_groups (
    id          INTEGER PRIMARY KEY,
    tenant_id   INTEGER NOT NULL REFERENCES tenants(id) ON DELETE CASCADE,
    name        TEXT NOT NULL,
    description TEXT NOT NULL DEFAULT '',
    leader_id   INTEGER,
    active      INTEGER NOT NULL DEFAULT 1,
    created_at  TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%S', 'now')),
    UNIQUE (tenant_id, name)
);
CREATE INDEX users_group ON users(group_id);
