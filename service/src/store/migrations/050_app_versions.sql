-- Published versions of the client apps, one record per platform ("android", …). The mobile host
-- reads it to offer an update; only a super-administrator changes it.
CREATE TABLE app_versions (
    platform      TEXT PRIMARY KEY,
    version       TEXT NOT NULL DEFAULT '',
    notes         TEXT NOT NULL DEFAULT '',
    apk_url       TEXT NOT NULL DEFAULT '',
    download_page TEXT NOT NULL DEFAULT '',
    updated_at    TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%S','now'))
);
