#!/usr/bin/env bash
# Service sign-in benchmark: starts the built service on a temporary database (loopback only) and runs
# wrk against POST /api/login (Argon2id at its production cost) and GET /api/profile/me.
# Bounded: DURATION seconds (default 10) per run, 2 threads, 50 connections.
# Usage: bench/service_login.sh [path/to/quelvo-service]   — figures are appended to bench/README.md
# under "Service sign-in" (set QVO_BENCH_NO_README=1 to only print them).
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/.." && pwd)"
bin="${1:-$root/build/service/quelvo-service}"
duration="${DURATION:-10}"
[[ -x "$bin" ]] || { echo "service binary not found: $bin (build it or pass its path)" >&2; exit 1; }
command -v wrk >/dev/null || { echo "wrk is not installed (apt-get install wrk)" >&2; exit 1; }

# shellcheck source=demo_service.sh
source "$here/demo_service.sh"

token="$(curl -sf -H 'Content-Type: application/json' \
  -d "{\"username\":\"admin\",\"password\":\"$password\"}" "$base/api/login" |
  sed -n 's/.*"token":"\([0-9a-f]*\)".*/\1/p')"
[[ -n "$token" ]] || { echo "sign-in failed" >&2; exit 1; }

echo "== POST /api/login" >&2
login_out="$(QVO_BENCH_PASSWORD="$password" wrk -t2 -c50 -d"${duration}s" --latency -s "$here/service/login.lua" "$base/api/login")"
echo "$login_out" >&2
echo "== GET /api/profile/me" >&2
me_out="$(wrk -t2 -c50 -d"${duration}s" --latency -H "Authorization: Bearer $token" "$base/api/profile/me")"
echo "$me_out" >&2
# Sign-ins hash on the worker pool: other calls keep their latency while 50 connections sign in.
echo "== GET /api/profile/me while 50 connections sign in" >&2
QVO_BENCH_PASSWORD="$password" wrk -t1 -c50 -d"$((duration + 2))s" -s "$here/service/login.lua" "$base/api/login" \
  >/dev/null &
storm=$!
sleep 1
storm_out="$(wrk -t1 -c10 -d"${duration}s" --latency -H "Authorization: Bearer $token" "$base/api/profile/me")"
wait "$storm" || true
echo "$storm_out" >&2

figure() { # $1 = wrk output; prints "req/s | p50 | p99"
  local rps p50 p99
  rps="$(sed -n 's/^Requests\/sec: *//p' <<<"$1")"
  p50="$(awk '$1=="50%"{print $2}' <<<"$1")"
  p99="$(awk '$1=="99%"{print $2}' <<<"$1")"
  echo "$rps | $p50 | $p99"
}
cpu="$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n1)"
cores="$(nproc)"
load="$(cut -d' ' -f1-3 /proc/loadavg)"
row_login="| $(date -u +%F) | POST /api/login | $(figure "$login_out") |"
row_me="| $(date -u +%F) | GET /api/profile/me | $(figure "$me_out") |"
row_storm="| $(date -u +%F) | GET /api/profile/me during the sign-in run (10 conns) | $(figure "$storm_out") |"
echo "$row_login"
echo "$row_me"
echo "$row_storm"

if [[ -z "${QVO_BENCH_NO_README:-}" ]]; then
  readme="$root/bench/README.md"
  if ! grep -q '^## Service sign-in' "$readme" 2>/dev/null; then
    cat >>"$readme" <<'MD'

## Service sign-in (`bench/service_login.sh`)

Command: `bench/service_login.sh [build/service/quelvo-service]` — starts the service on a temporary
database on 127.0.0.1 (demo data, random password), then `wrk -t2 -c50 -d10s --latency` against
POST `/api/login` (Lua script `bench/service/login.lua`; Argon2id at its production cost, so this
measures the password hash) and GET `/api/profile/me` with a bearer token (token lookup + one query).
Each run appends its rows below with the machine it ran on.

| Date | Call | Requests/s | p50 | p99 | Machine |
|---|---|---|---|---|---|
MD
  fi
  # Rows go directly under the table of this section (after its last row).
  python3 - "$readme" "$row_login" "$row_me" "$row_storm" "$cpu, $cores cores, load $load" <<'PY'
import sys
path, a, b, c, machine = sys.argv[1:6]
lines = open(path, encoding="utf-8").read().split("\n")
start = next(i for i, l in enumerate(lines) if l.startswith("## Service sign-in"))
end = next((i for i in range(start + 1, len(lines)) if lines[i].startswith("## ")), len(lines))
last = max(i for i in range(start, end) if lines[i].startswith("|"))
lines[last + 1:last + 1] = [row + " " + machine + " |" for row in (a, b, c)]
open(path, "w", encoding="utf-8").write("\n".join(lines))
PY
fi
