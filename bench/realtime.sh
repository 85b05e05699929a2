#!/usr/bin/env bash
# Realtime and list benchmarks of the service (loopback only, bounded in count and time):
#   1. visitor message → agent socket event latency with 1 000 visitor and 20 agent sockets;
#   2. GET /api/agent/sessions with 50 queued conversations under wrk (10 s, 2 threads, 50 conns);
#   3. service memory (RSS) while 10 000 idle visitor sockets are open.
# Usage: bench/realtime.sh [build-dir]   (default: build)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$ROOT/build}
cmake --build "$BUILD" --target quelvo-service realtime_bench -j2 >/dev/null
SERVICE=$BUILD/service/quelvo-service
BENCH=$BUILD/service/realtime_bench
ulimit -n 65536 || ulimit -n "$(ulimit -Hn)"

WORK=$(mktemp -d)
export QVO_SEED_PASSWORD=bench-pass-$RANDOM
trap 'kill $PID 2>/dev/null || true; wait $PID 2>/dev/null || true; rm -rf "$WORK"' EXIT

# The service gets two cores of its own when the machine has more (the budget is "on 2 cores");
# the load generators run on the others.
PIN_SERVICE=()
LOAD=()
CORES=$(nproc)
if [ "$CORES" -ge 4 ] && command -v taskset >/dev/null; then
  PIN_SERVICE=(taskset -c 0,1)
  LOAD=(taskset -c "2-$((CORES - 1))")
fi

start_service() {
  "${PIN_SERVICE[@]}" "$SERVICE" --listen 127.0.0.1:0 --visitor-frames-per-address 0 --db "$WORK/$1.db" --data "$WORK/data" --seed-demo --no-access-log \
    --threads "${THREADS:-2}" >"$WORK/$1.out" 2>"$WORK/$1.err" &
  PID=$!
  for _ in $(seq 100); do
    PORT=$(sed -n 's/.*listening on http:\/\/127.0.0.1:\([0-9]*\).*/\1/p' "$WORK/$1.out")
    [ -n "$PORT" ] && return 0
    sleep 0.1
  done
  echo "service did not start" >&2; exit 1
}
stop_service() { kill "$PID"; wait "$PID" 2>/dev/null || true; }

echo "== latency: 1000 visitor sockets, 20 agent sockets, 2000 messages at 500/s"
start_service latency
"${LOAD[@]}" "$BENCH" latency "$PORT" "$QVO_SEED_PASSWORD" 1000 20 2000
stop_service

echo "== GET /api/agent/sessions with 50 conversations (wrk -t2 -c50 -d10s)"
start_service list
"${LOAD[@]}" "$BENCH" setup "$PORT" 50
TOKEN=$(curl -s -X POST "http://127.0.0.1:$PORT/api/login" -H 'Content-Type: application/json' \
  -d "{\"username\":\"agent1\",\"password\":\"$QVO_SEED_PASSWORD\"}" | sed -n 's/.*"token":"\([0-9a-f]*\)".*/\1/p')
COUNT=$(curl -s "http://127.0.0.1:$PORT/api/agent/sessions" -H "Authorization: Bearer $TOKEN" | grep -o '"session_id"' | wc -l)
echo "conversations listed: $COUNT"
"${LOAD[@]}" wrk -t2 -c50 -d10s -H "Authorization: Bearer $TOKEN" "http://127.0.0.1:$PORT/api/agent/sessions"
stop_service

echo "== idle memory with 10000 visitor sockets"
start_service idle
echo "RSS before: $(grep VmRSS /proc/$PID/status)"
"${LOAD[@]}" "$BENCH" idle "$PORT" 10000 8 &
BPID=$!
sleep 6
echo "RSS with sockets open: $(grep VmRSS /proc/$PID/status)"
wait $BPID
stop_service
