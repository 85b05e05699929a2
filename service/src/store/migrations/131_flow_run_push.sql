-- Runs started by a timed trigger: which trigger, and whether its reply reached the customer on the
-- chosen channel (push: '' for none tried, 'sent', 'failed'; push_error: why it failed).
ALTER TABLE flow_runs ADD COLUMN schedule_id INTEGER NOT NULL DEFAULT 0;
ALTER TABLE flow_runs ADD COLUMN push TEXT NOT NULL DEFAULT '';
ALTER TABLE flow_runs ADD COLUMN push_error TEXT NOT NULL DEFAULT '';
