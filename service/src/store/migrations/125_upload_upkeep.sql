-- Where an upload came from (for the hourly quotas of anonymous uploads), the conversation it was sent
-- in (for the tenant's retention), and whether a message refers to it (files nobody sent are removed
-- after a day). Files stored before these columns count as referenced: nothing is lost.
ALTER TABLE uploads ADD COLUMN ip TEXT NOT NULL DEFAULT '';
ALTER TABLE uploads ADD COLUMN conversation_id TEXT NOT NULL DEFAULT '';
ALTER TABLE uploads ADD COLUMN referenced INTEGER NOT NULL DEFAULT 0;
UPDATE uploads SET referenced = 1;
CREATE INDEX uploads_ip_created ON uploads(ip, created_at);
CREATE INDEX uploads_conversation_created ON uploads(conversation_id, created_at);
CREATE INDEX uploads_unreferenced ON uploads(referenced, created_at);
