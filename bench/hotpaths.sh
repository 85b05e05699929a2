#!/usr/bin/env bash
# Hot paths of the service side by side with nginx serving the same bytes from files (loopback only,
# bounded in count and time). Both servers get the same two cores (taskset -c 0,1; the service with
# --threads 2, nginx with 2 workers); wrk and the load generator run on the other cores.
#   list     GET /api/agent/sessions (50 queued conversations, agent1's 50 closed ones) while other
#            agents have 0 / 1 000 / 10 000 / 100 000 closed conversations, newer than agent1's
#   brief    the list badges for 50 and 500 ids
#   rate     visitor message → agent event latency at rising message rates, up to saturation
#   compress the list (50 queued, 50 closed) as is, in Brotli and in gzip: req/s and answer bytes
#   sync     busy sleeps (clock_nanosleep: SQLite's busy handler) and fdatasync calls of the service
#            during one latency run at SYNC_RATE messages/s (default 2000), counted by perf stat
# Usage: bench/hotpaths.sh [list|brief|rate|compress|sync|all] [service-binary] [realtime_bench-binary]
#   RUNS=5 (alternating runs per figure; the medians are printed), SECONDS_PER_RUN=5,
#   CLOSED="0 1000 10000 100000", RATES="500 1000 2000 3000 4000 5000 6000 8000"
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
PART=${1:-all}
SERVICE=${2:-$ROOT/build/service/quelvo-service}
BENCH=${3:-$ROOT/build/service/realtime_bench}
RUNS=${RUNS:-5}
SECS=${SECONDS_PER_RUN:-5}
CLOSED=${CLOSED:-"0 1000 10000 100000"}
RATES=${RATES:-"500 1000 2000 3000 4000 5000 6000 8000"}
for tool in wrk nginx sqlite3 curl; do
  command -v "$tool" >/dev/null || { echo "needs $tool (apt-get install wrk nginx sqlite3 curl)" >&2; exit 1; }
done
ulimit -n 65536 2>/dev/null || ulimit -n "$(ulimit -Hn)"

WORK=$(mktemp -d)
export QVO_SEED_PASSWORD=bench-pass-$RANDOM
PID=
NGINX_PID=
cleanup() {
  [ -n "$PID" ] && kill "$PID" 2>/dev/null && wait "$PID" 2>/dev/null
  [ -n "$NGINX_PID" ] && kill "$NGINX_PID" 2>/dev/null && wait "$NGINX_PID" 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT

PIN_SERVICE=()
LOAD=()
if [ "$(nproc)" -ge 4 ] && command -v taskset >/dev/null; then
  PIN_SERVICE=(taskset -c 0,1)
  LOAD=(taskset -c "2-$(($(nproc) - 1))")
fi

start_service() { # db-name
  "${PIN_SERVICE[@]}" "$SERVICE" --listen 127.0.0.1:0 --visitor-frames-per-address 0 --db "$WORK/$1.db" --data "$WORK/data" --seed-demo \
    --no-access-log --threads 2 >"$WORK/$1.out" 2>"$WORK/$1.err" &
  PID=$!
  for _ in $(seq 200); do
    PORT=$(sed -n 's/.*listening on http:\/\/127.0.0.1:\([0-9]*\).*/\1/p' "$WORK/$1.out" 2>/dev/null || true)
    [ -n "$PORT" ] && return 0
    sleep 0.1
  done
  echo "service did not start" >&2; cat "$WORK/$1.err" >&2; exit 1
}
stop_service() { kill "$PID"; wait "$PID" 2>/dev/null || true; PID=; }

start_nginx() { # directory with the files
  NPORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  cat >"$WORK/nginx.conf" <<EOF
worker_processes 2;
daemon off;
pid $WORK/nginx.pid;
error_log $WORK/nginx.err;
events { worker_connections 4096; }
http {
  access_log off;
  keepalive_requests 100000000;
  default_type application/json;
  client_body_temp_path $WORK/nginx-body;
  server {
    listen 127.0.0.1:$NPORT;
    root $1;
    # POST bodies are read and the file is answered, as the service answers the badge call.
    error_page 405 =200 \$uri;
  }
}
EOF
  "${PIN_SERVICE[@]}" nginx -c "$WORK/nginx.conf" &
  NGINX_PID=$!
  for _ in $(seq 50); do curl -s -o /dev/null "http://127.0.0.1:$NPORT/" && return 0; sleep 0.1; done
}
stop_nginx() { kill "$NGINX_PID"; wait "$NGINX_PID" 2>/dev/null || true; NGINX_PID=; }

login() { # username → token
  curl -s -X POST "http://127.0.0.1:$PORT/api/login" -H 'Content-Type: application/json' \
    -d "{\"username\":\"$1\",\"password\":\"$QVO_SEED_PASSWORD\"}" | sed -n 's/.*"token":"\([0-9a-f]*\)".*/\1/p'
}
user_id() { sqlite3 "$WORK/$1.db" "SELECT id FROM users WHERE username = '$2'"; }

# wrk's requests/s, a number.
rps() { "${LOAD[@]}" wrk -t2 -c50 -d"${SECS}s" "$@" | sed -n 's/^Requests\/sec: *\([0-9.]*\).*/\1/p'; }
median() { tr ' ' '\n' | grep -v '^$' | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

# Closed conversations straight into the database: `count` of agent `user` ending at `base` + i
# seconds. Participants carry the conversation's end time where the schema keeps it per seat.
insert_closed() { # db prefix count user base-epoch
  local seat_end=""
  sqlite3 "$1" "PRAGMA table_info(participants)" | grep -q '|ended_at|' && seat_end=", ended_at"
  sqlite3 "$1" >/dev/null <<EOF
PRAGMA journal_mode=WAL;
BEGIN;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $3)
INSERT INTO conversations (id, tenant_id, source, status, client_id, customer_name, owner_id, created_at, ended_at,
                           last_message, last_message_at, closed_by)
SELECT '$2-' || i, 1, 'web', 'closed', '$2-client-' || i, '访客' || i, $4,
       strftime('%Y-%m-%dT%H:%M:%S', $5 + i, 'unixepoch'), strftime('%Y-%m-%dT%H:%M:%S', $5 + i, 'unixepoch'),
       '谢谢，问题已经解决了', strftime('%Y-%m-%dT%H:%M:%S', $5 + i, 'unixepoch'), 'agent'
FROM n;
INSERT INTO participants (conversation_id, tenant_id, user_id, role, joined_at$seat_end)
SELECT id, 1, $4, 'owner', created_at${seat_end:+, ended_at} FROM conversations WHERE id LIKE '$2-%';
COMMIT;
EOF
}

part_list() {
  echo "== GET /api/agent/sessions: 50 queued, 50 closed of agent1, N closed of other agents (wrk -t2 -c50 -d${SECS}s, median of $RUNS)"
  printf '| closed of other agents | service req/s | nginx req/s | ratio | answer bytes |\n|---|---|---|---|---|\n'
  for n in $CLOSED; do
    start_service "list$n"; stop_service
    local db="$WORK/list$n.db" a1 a2
    a1=$(user_id "list$n" agent1); a2=$(user_id "list$n" agent2)
    insert_closed "$db" own 50 "$a1" 1700000000
    [ "$n" -gt 0 ] && insert_closed "$db" other "$n" "$a2" 1750000000
    start_service "list$n"
    "${LOAD[@]}" "$BENCH" setup "$PORT" 50 >/dev/null
    local token; token=$(login agent1)
    mkdir -p "$WORK/www"
    curl -s "http://127.0.0.1:$PORT/api/agent/sessions" -H "Authorization: Bearer $token" >"$WORK/www/list.json"
    local s=() g=()
    for _ in $(seq "$RUNS"); do
      s+=("$(rps -H "Authorization: Bearer $token" "http://127.0.0.1:$PORT/api/agent/sessions")")
      start_nginx "$WORK/www"; g+=("$(rps "http://127.0.0.1:$NPORT/list.json")"); stop_nginx
    done
    stop_service
    local sm gm
    sm=$(echo "${s[*]}" | median); gm=$(echo "${g[*]}" | median)
    printf '| %s | %s | %s | %.2f× | %s |\n' "$n" "$sm" "$gm" "$(echo "$sm / $gm" | bc -l)" "$(wc -c <"$WORK/www/list.json")"
    echo "   runs: service ${s[*]}; nginx ${g[*]}" >&2
  done
}

part_brief() {
  echo "== list badges (wrk -t2 -c50 -d${SECS}s, median of $RUNS)"
  start_service brief
  "${LOAD[@]}" "$BENCH" setup "$PORT" 500 >/dev/null
  local token; token=$(login agent1)
  mkdir -p "$WORK/www"
  printf '| ids | call | status | service req/s | nginx req/s | ratio |\n|---|---|---|---|---|---|\n'
  for count in 50 500; do
    local ids
    ids=$(curl -s "http://127.0.0.1:$PORT/api/agent/sessions" -H "Authorization: Bearer $token" |
      grep -o '"session_id":"[^"]*"' | sed -n "1,${count}p" | sed 's/"session_id":"\(.*\)"/\1/' | paste -sd, -)
    local body="{\"ids\":[\"${ids//,/\",\"}\"]}"
    local call status args=()
    status=$(curl -s -o "$WORK/www/brief$count.json" -w '%{http_code}' -X POST "http://127.0.0.1:$PORT/api/agent/sessions-brief" \
      -H "Authorization: Bearer $token" -H 'Content-Type: application/json' -d "$body")
    if [ "$status" = 200 ]; then
      call=POST
      printf 'wrk.method = "POST"\nwrk.body = %s\nwrk.headers["Content-Type"] = "application/json"\n' "'$body'" >"$WORK/brief$count.lua"
      args=(-s "$WORK/brief$count.lua")
      url="http://127.0.0.1:$PORT/api/agent/sessions-brief"
    else
      call=GET
      url="http://127.0.0.1:$PORT/api/agent/sessions-brief?ids=$ids"
      status=$(curl -s -o "$WORK/www/brief$count.json" -w '%{http_code}' "$url" -H "Authorization: Bearer $token")
    fi
    local s=() g=()
    for _ in $(seq "$RUNS"); do
      s+=("$(rps "${args[@]}" -H "Authorization: Bearer $token" "$url")")
      start_nginx "$WORK/www"; g+=("$(rps "${args[@]}" "http://127.0.0.1:$NPORT/brief$count.json")"); stop_nginx
    done
    local sm gm
    sm=$(echo "${s[*]}" | median); gm=$(echo "${g[*]}" | median)
    printf '| %s | %s (%s B) | %s | %s | %s | %.3f× |\n' "$count" "$call" "${#url}" "$status" "$sm" "$gm" "$(echo "$sm / $gm" | bc -l)"
    echo "   runs: service ${s[*]}; nginx ${g[*]}; answer $(wc -c <"$WORK/www/brief$count.json") B" >&2
  done
  stop_service
}

part_rate() {
  echo "== visitor message → agent event at rising rates (1 000 visitor sockets, 20 agent sockets, 4 s per rate)"
  printf '| messages/s | delivered | p50 ms | p99 ms | max ms |\n|---|---|---|---|---|\n'
  for rate in $RATES; do
    start_service "rate$rate"
    local out
    out=$("${LOAD[@]}" "$BENCH" latency "$PORT" "$QVO_SEED_PASSWORD" 1000 20 $((rate * 4)) "$rate" || true)
    stop_service
    local measured lost p50 p99 max
    measured=$(echo "$out" | sed -n 's/.*measured: \([0-9]*\).*/\1/p')
    lost=$(echo "$out" | sed -n 's/.*lost: \([0-9]*\).*/\1/p')
    read -r p50 p99 max < <(echo "$out" | sed -n 's/.*p50 \([0-9.]*\) *p99 \([0-9.]*\) *max \([0-9.]*\).*/\1 \2 \3/p') || true
    printf '| %s | %s/%s | %s | %s | %s |\n' "$rate" "$measured" $((rate * 4)) "$p50" "$p99" "$max"
    # Saturated: messages lost or the tail past a second; higher rates only queue more.
    if [ "${lost:-1}" != 0 ] || [ "$(echo "${p99:-9999} > 1000" | bc)" = 1 ]; then break; fi
  done
}

part_compress() {
  echo "== GET /api/agent/sessions by accepted coding (wrk -t2 -c50 -d${SECS}s, median of $RUNS)"
  start_service compress; stop_service
  insert_closed "$WORK/compress.db" own 50 "$(user_id compress agent1)" 1700000000
  start_service compress
  "${LOAD[@]}" "$BENCH" setup "$PORT" 50 >/dev/null
  local token; token=$(login agent1)
  printf '| Accept-Encoding | answer bytes | req/s |\n|---|---|---|\n'
  for coding in none br gzip; do
    local header=() s=()
    [ "$coding" != none ] && header=(-H "Accept-Encoding: $coding")
    local bytes
    bytes=$(curl -s "${header[@]}" "http://127.0.0.1:$PORT/api/agent/sessions" -H "Authorization: Bearer $token" | wc -c)
    for _ in $(seq "$RUNS"); do
      s+=("$(rps "${header[@]}" -H "Authorization: Bearer $token" "http://127.0.0.1:$PORT/api/agent/sessions")")
    done
    printf '| %s | %s | %s |\n' "$coding" "$bytes" "$(echo "${s[*]}" | median)"
  done
  stop_service
}

part_sync() {
  local rate=${SYNC_RATE:-2000}
  echo "== syscalls of the service during one latency run at $rate messages/s for 4 s (perf stat tracepoints)"
  start_service sync
  perf stat -e syscalls:sys_enter_fdatasync,syscalls:sys_enter_fsync,syscalls:sys_enter_clock_nanosleep \
    -p "$PID" -o "$WORK/perf.txt" &
  local tracer=$!
  sleep 0.5
  "${LOAD[@]}" "$BENCH" latency "$PORT" "$QVO_SEED_PASSWORD" 1000 20 $((rate * 4)) "$rate" || true
  kill -INT "$tracer"; wait "$tracer" 2>/dev/null || true
  stop_service
  grep -E 'syscalls|elapsed' "$WORK/perf.txt" || true
}

case "$PART" in
  list) part_list ;;
  brief) part_brief ;;
  rate) part_rate ;;
  compress) part_compress ;;
  sync) part_sync ;;
  all) part_list; part_brief; part_rate ;;
  *) echo "unknown part $PART" >&2; exit 2 ;;
esac
