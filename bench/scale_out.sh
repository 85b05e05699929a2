#!/usr/bin/env bash
# Scale-out benchmark: two service instances on PostgreSQL + Redis against one instance on SQLite, in the
# same run (loopback only, bounded in count and time):
#   1. visitor message → agent socket event latency (after one unmeasured warm-up second), 1 000 visitor
#      sockets on instance A, 20 agent sockets on instance B (so every event crosses Redis); on SQLite all on
#      the one instance;
#   2. GET /api/agent/sessions with 50 queued conversations, wrk -t2 -c50 -d10s against one instance.
# A throwaway PostgreSQL cluster and redis-server are started by scripts/with-scale-out-stores.
# Usage: bench/scale_out.sh [build-dir]   (default: build)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$ROOT/build}
if [ -z "${QVO_TEST_DB:-}" ]; then
  exec "$ROOT/scripts/with-scale-out-stores" "$0" "$@"
fi
cmake --build "$BUILD" --target quelvo-service realtime_bench -j2 >/dev/null
SERVICE=$BUILD/service/quelvo-service
BENCH=$BUILD/service/realtime_bench
ulimit -n 65536 || ulimit -n "$(ulimit -Hn)"

WORK=$(mktemp -d)
export QVO_SEED_PASSWORD=bench-pass-$RANDOM
PIDS=()
trap 'for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null || true; rm -rf "$WORK"' EXIT

# Each instance gets two cores of its own when the machine has six or more (the budget is "on 2 cores");
# the load generators run on the rest.
CORES=$(nproc)
PIN_A=() PIN_B=() LOAD=()
if [ "$CORES" -ge 6 ] && command -v taskset >/dev/null; then
  PIN_A=(taskset -c 0,1) PIN_B=(taskset -c 2,3) LOAD=(taskset -c "4-$((CORES - 1))")
fi

# start NAME DB PIN… — starts an instance, sets PORT. On SQLite 2 IO threads (as bench/realtime.sh); on
# PostgreSQL the default (16), since there a request waits on a round trip per statement.
start() {
  local name=$1 db=$2
  shift 2
  local threads=(--threads 2)
  [[ $db == postgresql://* ]] && threads=()
  "$@" "$SERVICE" --listen 127.0.0.1:0 --visitor-frames-per-address 0 --db "$db" --data "$WORK/data" --seed-demo --no-access-log ${threads[@]+"${threads[@]}"} \
    ${REDIS_ARGS[@]+"${REDIS_ARGS[@]}"} >"$WORK/$name.out" 2>"$WORK/$name.err" &
  PIDS+=($!)
  for _ in $(seq 100); do
    PORT=$(sed -n 's/.*listening on http:\/\/127.0.0.1:\([0-9]*\).*/\1/p' "$WORK/$name.out")
    [ -n "$PORT" ] && return 0
    sleep 0.1
  done
  cat "$WORK/$name.err" >&2
  echo "service $name did not start" >&2
  exit 1
}
stop_all() {
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  PIDS=()
}
new_pg_database() {
  local name=qvo_bench_$1_$$
  psql "$QVO_TEST_DB" -qc "CREATE DATABASE $name" >/dev/null
  echo "${QVO_TEST_DB%/*}/$name"
}
list_bench() {
  local port=$1
  "${LOAD[@]}" "$BENCH" setup "$port" 50
  TOKEN=$(curl -s -X POST "http://127.0.0.1:$port/api/login" -H 'Content-Type: application/json' \
    -d "{\"username\":\"agent1\",\"password\":\"$QVO_SEED_PASSWORD\"}" | sed -n 's/.*"token":"\([0-9a-f]*\)".*/\1/p')
  echo "conversations listed: $(curl -s "http://127.0.0.1:$port/api/agent/sessions" -H "Authorization: Bearer $TOKEN" | grep -o '"session_id"' | wc -l)"
  "${LOAD[@]}" wrk -t2 -c50 -d10s --latency -H "Authorization: Bearer $TOKEN" "http://127.0.0.1:$port/api/agent/sessions" |
    grep -E "Requests/sec|^ +(99|50)%"
}

echo "== PostgreSQL + Redis, two instances: latency (visitors on A, agents on B)"
REDIS_ARGS=(--redis "$QVO_TEST_REDIS")
DB=$(new_pg_database latency)
start a "$DB" "${PIN_A[@]}"; PORT_A=$PORT
start b "$DB" "${PIN_B[@]}"; PORT_B=$PORT
QVO_BENCH_AGENT_PORT=$PORT_B "${LOAD[@]}" "$BENCH" latency "$PORT_A" "$QVO_SEED_PASSWORD" 1000 20 2000
stop_all

echo "== PostgreSQL + Redis, two instances: GET /api/agent/sessions on A (50 conversations)"
DB=$(new_pg_database list)
start a "$DB" "${PIN_A[@]}"; PORT_A=$PORT
start b "$DB" "${PIN_B[@]}"
list_bench "$PORT_A"
stop_all

echo "== SQLite, one instance: latency"
REDIS_ARGS=()
start s "$WORK/latency.db" "${PIN_A[@]}"
"${LOAD[@]}" "$BENCH" latency "$PORT" "$QVO_SEED_PASSWORD" 1000 20 2000
stop_all

echo "== SQLite, one instance: GET /api/agent/sessions (50 conversations)"
start s "$WORK/list.db" "${PIN_A[@]}"
list_bench "$PORT"
stop_all
