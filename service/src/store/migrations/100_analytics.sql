-- The dashboard counts a tenant's conversations of a date range every minute; this index holds every
-- column those counts read, so they never touch the table rows.
CREATE INDEX conversations_tenant_created ON conversations(tenant_id, created_at, status, transferred, rating, source);
