#!/usr/bin/env bash
# Abuse benchmark: starts the built service on a temporary database (loopback only) and runs four
# floods one after the other — a 256-connection sign-in flood, 20,000 idle connections from one
# address, 30 concurrent 50 MB uploads and a 3,000-message visitor burst — while a well-behaved client
# on another loopback address signs in and reads the chat settings. Prints, per flood, the good
# client's p50/p99/max latency and the service's peak resident memory.
# Bounded: about 15 s per flood. Usage: bench/abuse.sh [path/to/quelvo-service]
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/.." && pwd)"
bin="${1:-$root/build/service/quelvo-service}"
[[ -x "$bin" ]] || { echo "service binary not found: $bin (build it or pass its path)" >&2; exit 1; }
# Both the service and the flood need many descriptors for the idle-connection flood.
ulimit -n 65536 2>/dev/null || ulimit -n "$(ulimit -Hn)"

# shellcheck source=demo_service.sh
source "$here/demo_service.sh"
node --experimental-websocket --no-warnings "$here/abuse/floods.mjs" "$base" "$password" "$pid"
