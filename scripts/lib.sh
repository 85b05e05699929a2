# Shared steps of scripts/run and scripts/test. Source it; it does not run anything by itself.
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${QVO_BUILD_DIR:-$ROOT/build}"
JOBS="${QVO_JOBS:-$(nproc)}"

log() { printf '\033[1;34m==>\033[0m %s\n' "$*"; }

# Installs the Debian packages listed in scripts/deps/apt.txt that are missing.
install_apt_packages() {
  local wanted missing=() pkg
  wanted=$(grep -v -E '^\s*(#|$)' "$ROOT/scripts/deps/apt.txt")
  for pkg in $wanted; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$pkg")
    fi
  done
  # Node.js may come from elsewhere on a developer machine; only install Debian's when none is present.
  if command -v node >/dev/null && command -v npm >/dev/null; then
    local filtered=()
    for pkg in "${missing[@]}"; do
      [[ "$pkg" == nodejs || "$pkg" == npm ]] || filtered+=("$pkg")
    done
    missing=("${filtered[@]}")
  fi
  if ((${#missing[@]})); then
    log "installing Debian packages: ${missing[*]}"
    local sudo=""
    [[ $(id -u) -eq 0 ]] || sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
  fi
}

install_npm_packages() {
  if [[ ! -d "$ROOT/node_modules" || "$ROOT/package-lock.json" -nt "$ROOT/node_modules/.package-lock.json" ]]; then
    log "installing npm packages"
    (cd "$ROOT" && npm ci --no-audit --no-fund)
  fi
}

build_native() {
  log "building the service and the host"
  # Development builds trust a local update key (release builds pass -DQVO_UPDATE_PUBKEY=...).
  "$ROOT/scripts/dev-update-key" >/dev/null
  cmake -S "$ROOT" -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$BUILD_DIR" -j "$JOBS"
}

# The service and its tests built with AddressSanitizer and UndefinedBehaviorSanitizer in a build dir
# of their own; any report aborts the program, so a memory fault fails the tests that reach it.
SANITIZE_BUILD_DIR="${QVO_SANITIZE_BUILD_DIR:-$ROOT/build-asan}"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
build_service_sanitized() {
  log "building the service with AddressSanitizer and UBSan"
  local flags="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
  # -O1 with line tables only: the reports keep file and line, and the build costs far less than -O2 -g.
  cmake -S "$ROOT" -B "$SANITIZE_BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQVO_BUILD_HOST=OFF \
    "-DCMAKE_CXX_FLAGS=$flags" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1" \
    "-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=address,undefined" >/dev/null
  cmake --build "$SANITIZE_BUILD_DIR" -j "$JOBS" --target quelvo_service_tests quelvo-service realtime_bench
}

build_client() {
  log "building the widget and the client"
  (cd "$ROOT" && npm run build -w widget && npm run build -w client)
}
