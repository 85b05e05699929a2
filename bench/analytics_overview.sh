#!/usr/bin/env bash
# Dashboard overview benchmark: starts the built service on a temporary SQLite database (loopback only),
# adds CONVERSATIONS (default 100 000) closed and open conversations to the demo tenant spread over the
# last 90 days (with ratings, hand-overs and sources), and runs wrk against GET /api/analytics/overview
# for 7, 30 and 90 days on one connection (the latency one dashboard sees) and on 8 connections.
# Bounded: DURATION seconds (default 10) per run.
# Usage: bench/analytics_overview.sh [path/to/quelvo-service]
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/.." && pwd)"
bin="${1:-$root/build/service/quelvo-service}"
duration="${DURATION:-10}"
count="${CONVERSATIONS:-100000}"
[[ -x "$bin" ]] || { echo "service binary not found: $bin (build it or pass its path)" >&2; exit 1; }
for tool in wrk sqlite3 curl; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed (see scripts/deps/apt.txt)" >&2; exit 1; }
done

# shellcheck source=demo_service.sh
source "$here/demo_service.sh"

# One conversation every 90 days / count, newest first; a fixed pattern of states, ratings and sources.
sqlite3 "$work/bench.db" <<SQL
PRAGMA busy_timeout = 5000;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $count)
INSERT INTO conversations (id, tenant_id, source, status, transferred, created_at, rating)
SELECT 'bench-' || i, 1,
       CASE i % 4 WHEN 0 THEN 'web' WHEN 1 THEN 'wechat' WHEN 2 THEN 'h5' ELSE 'app' END,
       CASE WHEN i % 50 = 0 THEN 'ai' ELSE 'closed' END,
       CASE WHEN i % 5 = 0 THEN 1 ELSE 0 END,
       strftime('%Y-%m-%dT%H:%M:%S', 'now', '-' || (i * 7776000 / $count) || ' seconds'),
       CASE WHEN i % 3 = 0 THEN NULL ELSE 1 + i % 5 END
FROM n;
SQL
echo "added $(sqlite3 "$work/bench.db" "SELECT COUNT(*) FROM conversations WHERE tenant_id = 1") conversations to tenant 1" >&2

token="$(curl -sf -H 'Content-Type: application/json' \
  -d "{\"username\":\"admin\",\"password\":\"$password\"}" "$base/api/login" |
  sed -n 's/.*"token":"\([0-9a-f]*\)".*/\1/p')"
[[ -n "$token" ]] || { echo "sign-in failed" >&2; exit 1; }
curl -sf -H "Authorization: Bearer $token" "$base/api/analytics/overview?days=90" | head -c 300 >&2
echo >&2

for days in 7 30 90; do
  for conns in 1 8; do
    echo "== GET /api/analytics/overview?days=$days, $conns connection(s)" >&2
    wrk -t1 -c"$conns" -d"${duration}s" --latency -H "Authorization: Bearer $token" \
      "$base/api/analytics/overview?days=$days" | grep -E 'Latency|50%|99%|Requests/sec|Non-2xx' >&2
  done
done
