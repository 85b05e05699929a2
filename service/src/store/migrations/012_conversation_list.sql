-- The workbench list is read far more often than conversations change, so what it needs per row is
-- stored instead of counted: each conversation counts its visitor messages, and each agent's read
-- mark remembers how many of them it had seen. Unread = customer_messages - customer_seen.
ALTER TABLE conversations ADD COLUMN customer_messages INTEGER NOT NULL DEFAULT 0;
UPDATE conversations SET customer_messages =
    (SELECT COUNT(*) FROM messages m WHERE m.conversation_id = conversations.id AND m.sender = 'customer');

ALTER TABLE conversation_reads ADD COLUMN customer_seen INTEGER NOT NULL DEFAULT 0;
UPDATE conversation_reads SET customer_seen =
    (SELECT COUNT(*) FROM messages m WHERE m.conversation_id = conversation_reads.conversation_id
        AND m.sender = 'customer' AND m.id <= conversation_reads.last_read_id);

-- One index per list section, in the order the list shows it, so no section is sorted per request
-- and the closed section stops after its 50 rows however many closed conversations a tenant has.
DROP INDEX conversations_tenant_status;
CREATE INDEX conversations_waiting ON conversations(tenant_id, status, queued_at);
CREATE INDEX conversations_recent ON conversations(tenant_id, status, last_message_at);
CREATE INDEX conversations_ended ON conversations(tenant_id, status, ended_at);
