-- A phone number the chat page sent at the start of a conversation while the tenant asks visitors to
-- verify their number: kept apart from customer_phone until the SMS check passes.
ALTER TABLE conversations ADD COLUMN claimed_phone TEXT NOT NULL DEFAULT '';
