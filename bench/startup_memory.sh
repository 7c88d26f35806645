#!/usr/bin/env bash
# Start-up time to a painted window and resident memory after a minute idle: the phone program beside a bare GTK 3
# window of the same size, in one run. Give it a build tree holding probed_quorvane (the program with its probe),
# localnet and bare_gtk_window; a Release build gives the figures worth quoting:
#   cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release
#   cmake --build build/bench --target probed_quorvane localnet bare_gtk_window
#   bench/startup_memory.sh build/bench
# Without a display it runs itself on a private Xvfb screen. Nothing reaches the internet: the program's network is
# a local network started here.
set -euo pipefail
build=$(cd "${1:-build/bench}" && pwd)
idle_seconds=${IDLE_SECONDS:-60}

if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$build"
fi

program="$build/tests/probed_quorvane"
bare="$build/bench/bare_gtk_window"
localnet="$build/tools/localnet/localnet"
for f in "$program" "$bare" "$localnet"; do
  [ -x "$f" ] || { echo "startup_memory: missing $f" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/quorvane-bench.XXXXXX")
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/home" "$work/lad" "$work/run"
chmod 700 "$work/run"
export HOME="$work/home" LOCALAPPDATA="$work/lad" XDG_CONFIG_HOME="$work/home/.config" XDG_RUNTIME_DIR="$work/run"
export GDK_BACKEND=x11 NO_AT_BRIDGE=1 GSETTINGS_BACKEND=memory GTK_THEME=Adwaita
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY

"$localnet" --state "$work/net" >"$work/localnet.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/net/network.json" ] && break; sleep 0.1; done
[ -s "$work/net/network.json" ] || { echo "startup_memory: localnet did not start" >&2; exit 1; }
export QUORVANE_NETWORK="$work/net/network.json"

now_ms() { date +%s%3N; }
first_paint() { python3 -c 'import json,sys
try: print(json.load(open(sys.argv[1])).get("first_paint_ms", 0))
except Exception: print(0)' "$1"; }
rss_kib() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status"; }

# A first window of each kind fills the fresh home's font and icon caches, so that neither timed start pays for them.
"$bare" "$work/warm.stamp" >/dev/null 2>&1 &
warm_pid=$!
for _ in $(seq 600); do [ -s "$work/warm.stamp" ] && break; sleep 0.05; done
kill "$warm_pid" 2>/dev/null || true
wait "$warm_pid" 2>/dev/null || true

start=$(now_ms)
"$program" "$work/probe.json" >"$work/program.log" 2>&1 &
program_pid=$!
pids+=("$program_pid")
painted=0
for _ in $(seq 600); do
  painted=$(first_paint "$work/probe.json")
  [ "$painted" -gt 0 ] && break
  sleep 0.05
done
[ "$painted" -gt 0 ] || { echo "startup_memory: the program never painted" >&2; cat "$work/program.log" >&2; exit 1; }
program_start_ms=$((painted - start))

start=$(now_ms)
"$bare" "$work/bare.stamp" >"$work/bare.log" 2>&1 &
bare_pid=$!
pids+=("$bare_pid")
for _ in $(seq 600); do [ -s "$work/bare.stamp" ] && break; sleep 0.05; done
[ -s "$work/bare.stamp" ] || { echo "startup_memory: the bare window never painted" >&2; exit 1; }
bare_start_ms=$(($(cat "$work/bare.stamp") - start))

sleep "$idle_seconds"
program_rss=$(rss_kib "$program_pid")
bare_rss=$(rss_kib "$bare_pid")

printf '%-22s %18s %24s\n' "" "start-up to paint" "RSS after ${idle_seconds} s idle"
printf '%-22s %15d ms %20d KiB\n' "quorvane" "$program_start_ms" "$program_rss"
printf '%-22s %15d ms %20d KiB\n' "bare GTK 3 window" "$bare_start_ms" "$bare_rss"
