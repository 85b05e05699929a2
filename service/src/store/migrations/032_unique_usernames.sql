-- Sign-in takes a bare account name, so an account name belongs to one user on the whole platform.
DROP INDEX IF EXISTS users_username;
CREATE UNIQUE INDEX users_username_unique ON users(username);
