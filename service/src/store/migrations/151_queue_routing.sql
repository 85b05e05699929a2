-- The routing decision taken when a conversation enters the queue: the agent groups it is offered to
-- (no row: the whole tenant) and the lower-cased labels that agents' skills are matched against.
CREATE TABLE queue_groups (
    conversation_id TEXT NOT NULL,
    tenant_id INTEGER NOT NULL,
    group_id INTEGER NOT NULL,
    PRIMARY KEY (conversation_id, group_id)
);

CREATE TABLE queue_tags (
    conversation_id TEXT NOT NULL,
    tenant_id INTEGER NOT NULL,
    tag TEXT NOT NULL,
    PRIMARY KEY (conversation_id, tag)
);
