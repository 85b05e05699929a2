-- The workbench's active and closed sections of an agent list only the conversations that agent sits
-- in. Each seat keeps its conversation's end time (NULL while it is open), so "my open seats" and "my
-- last 50 closed" are read from the agent's own seats in index order: the cost no longer grows with
-- the conversations of other agents, and the closed section stops after 50 rows.
ALTER TABLE participants ADD COLUMN ended_at TEXT;
UPDATE participants SET ended_at = (SELECT c.ended_at FROM conversations c WHERE c.id = participants.conversation_id);
CREATE INDEX participants_sections ON participants(tenant_id, user_id, ended_at);

-- Every path that ends a conversation sets its end time; the seats follow it here.
CREATE TRIGGER participants_follow_end AFTER UPDATE OF ended_at ON conversations
BEGIN
    UPDATE participants SET ended_at = NEW.ended_at WHERE conversation_id = NEW.id;
END;

-- A seat taken in a conversation that has already ended starts with its end time.
CREATE TRIGGER participants_seat_end AFTER INSERT ON participants
WHEN NEW.ended_at IS NULL AND (SELECT ended_at FROM conversations WHERE id = NEW.conversation_id) IS NOT NULL
BEGIN
    UPDATE participants SET ended_at = (SELECT ended_at FROM conversations WHERE id = NEW.conversation_id)
    WHERE conversation_id = NEW.conversation_id AND user_id = NEW.user_id;
END;
