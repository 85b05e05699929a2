# Sourced by the service benchmarks: starts "$bin" on a temporary SQLite database with the demo data
# (loopback, port 0), every demo password "$password", and sets $work, $pid, $base and an EXIT trap that
# stops the service and removes $work.
work="$(mktemp -d)"
password="$(head -c 18 /dev/urandom | base64 | tr -dc 'A-Za-z0-9' | head -c 16)"
pid=""
cleanup() { [[ -n "$pid" ]] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT

QVO_SEED_PASSWORD="$password" "$bin" --listen 127.0.0.1:0 --db "$work/bench.db" --data "$work/data" \
  --static "$work/static" --seed-demo --no-access-log >"$work/out" 2>"$work/err" &
pid=$!
for _ in $(seq 1 100); do
  grep -q '^listening on ' "$work/out" 2>/dev/null && break
  sleep 0.1
done
base="$(sed -n 's/^listening on //p' "$work/out" | head -n1)"
[[ -n "$base" ]] || { echo "service did not start:" >&2; cat "$work/err" >&2; exit 1; }
