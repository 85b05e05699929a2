-- Several service instances on one store. cluster_settings holds the deployment's random name (its
-- Redis channel); cluster_instances each running instance's last heartbeat (seconds since 1970);
-- socket_presence how many sockets each instance holds per counted topic (an agent's workbench);
-- leader_lease the instance that runs background work until expires_at; login_failures below.
CREATE TABLE cluster_settings (
    name  TEXT PRIMARY KEY,
    value TEXT NOT NULL
);

CREATE TABLE cluster_instances (
    instance_id TEXT PRIMARY KEY,
    started_at  TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%S', 'now')),
    seen_at     INTEGER NOT NULL
);

CREATE TABLE socket_presence (
    instance_id TEXT NOT NULL,
    topic       TEXT NOT NULL,
    sockets     INTEGER NOT NULL,
    PRIMARY KEY (instance_id, topic)
);
CREATE INDEX socket_presence_topic ON socket_presence(topic);

CREATE TABLE leader_lease (
    name       TEXT PRIMARY KEY,
    holder     TEXT NOT NULL,
    expires_at INTEGER NOT NULL
);

-- Failed sign-ins per account and client address, counted across instances (seconds since 1970).
CREATE TABLE login_failures (
    limit_key TEXT NOT NULL,
    failed_at INTEGER NOT NULL
);
CREATE INDEX login_failures_key ON login_failures(limit_key, failed_at);
CREATE INDEX login_failures_time ON login_failures(failed_at);
