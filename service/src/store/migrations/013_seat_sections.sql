-- The workbench's active and closed sections of an agent list only the conversations that agent sits
-- in. Each seat keeps its conversation's end time (NULL while it is open; the conversation engine sets
-- it when the conversation ends), so "my open seats" and "my last 50 closed" are read from the agent's
-- own seats in index order: the cost no longer grows with the conversations of other agents, and the
-- closed section stops after 50 rows.
ALTER TABLE participants ADD COLUMN ended_at TEXT;
UPDATE participants SET ended_at = (SELECT c.ended_at FROM conversations c WHERE c.id = participants.conversation_id);
CREATE INDEX participants_sections ON participants(tenant_id, user_id, ended_at);
