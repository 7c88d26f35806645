#!/usr/bin/env bash
# Start-up time to a painted window and resident memory after a minute idle: the phone program beside a bare GTK 3
# window of the same size that also links and starts libcurl and OpenSSL (the floor of any program on those
# libraries), in one run, with the ratios the phone is held to; beside the wall-clock time to the first paint, the
# CPU each process spent until then, which other work on a busy machine does not stretch. Give it a build tree
# holding probed_quorvane (the program with its probe), localnet, bare_gtk_window and bare_gtk_network_window; a
# Release build gives the figures worth quoting:
#   cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release
#   cmake --build build/bench --target probed_quorvane localnet bare_gtk_window bare_gtk_network_window
#   bench/startup_memory.sh build/bench
# It runs on two private X servers started with -noreset, so that no start pays for a server reset:
#   - a warm one, where a throwaway bare window ran first (it fills the fresh home's font caches and leaves the
#     toolkit's notes on the display): the phone, the network window and the bare window start there one after
#     the other, and their first paints are compared;
#   - a fresh one, where the phone is the display's first client, as it is on a desktop it starts with.
# Nothing reaches the internet: the program's network is a local network started here. IDLE_SECONDS shortens it.
set -euo pipefail
build=$(cd "${1:-build/bench}" && pwd)
idle_seconds=${IDLE_SECONDS:-60}

program="$build/tests/probed_quorvane"
bare="$build/bench/bare_gtk_window"
network_bare="$build/bench/bare_gtk_network_window"
localnet="$build/tools/localnet/localnet"
for f in "$program" "$bare" "$network_bare" "$localnet"; do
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

wait_for_file() {  # file, tenths of a second
  for _ in $(seq "$2"); do [ -s "$1" ] && return 0; sleep 0.1; done
  return 1
}

# A private X server that stays as it is when its last client leaves; sets display to its name.
start_display() {
  local name=$1
  Xvfb -displayfd 9 -noreset -nolisten tcp -screen 0 1280x1024x24 9>"$work/$name.display" >"$work/$name.log" 2>&1 &
  pids+=($!)
  wait_for_file "$work/$name.display" 100 || { echo "startup_memory: Xvfb did not start" >&2; exit 1; }
  display=":$(tr -d '[:space:]' <"$work/$name.display")"
}

mkdir -p "$work/home" "$work/run"
chmod 700 "$work/run"
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_RUNTIME_DIR="$work/run"
export GDK_BACKEND=x11 NO_AT_BRIDGE=1 GSETTINGS_BACKEND=memory GTK_THEME=Adwaita
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY GDK_GL

start_display warm
warm_display=$display
start_display fresh
fresh_display=$display

"$localnet" --state "$work/net" >"$work/localnet.log" 2>&1 &
pids+=($!)
wait_for_file "$work/net/network.json" 300 || { echo "startup_memory: localnet did not start" >&2; exit 1; }
export QUORVANE_NETWORK="$work/net/network.json"

now_ms() { date +%s%3N; }
# A field of the probe's file, 0 while it is not there.
probe_field() { python3 -c 'import json,sys
try: print(json.load(open(sys.argv[1])).get(sys.argv[2], 0))
except Exception: print(0)' "$1" "$2"; }
rss_kib() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status"; }

# Starts the phone with a data folder of its own on a display; sets started_pid, paint_ms (start to first paint),
# paint_cpu_ms (the process's CPU until then: the figure a busy machine does not stretch) and paint_ui_cpu_ms (of it,
# the UI thread's: what the paint waits for where other threads have cores of their own).
start_phone() {
  local name=$1 display=$2 start painted=0
  mkdir -p "$work/$name"
  start=$(now_ms)
  DISPLAY=$display LOCALAPPDATA="$work/$name" "$program" "$work/$name.probe.json" >"$work/$name.log" 2>&1 &
  started_pid=$!
  pids+=("$started_pid")
  for _ in $(seq 600); do
    painted=$(probe_field "$work/$name.probe.json" first_paint_ms)
    [ "$painted" -gt 0 ] && break
    sleep 0.05
  done
  [ "$painted" -gt 0 ] || { echo "startup_memory: $name never painted" >&2; cat "$work/$name.log" >&2; exit 1; }
  paint_ms=$((painted - start))
  paint_cpu_ms=$(probe_field "$work/$name.probe.json" first_paint_cpu_ms)
  paint_ui_cpu_ms=$(probe_field "$work/$name.probe.json" first_paint_ui_cpu_ms)
  [ "$paint_cpu_ms" -gt 0 ] || { echo "startup_memory: $name's probe gives no CPU time to the first paint" >&2; exit 1; }
}

# Starts a bare window on a display; sets started_pid, paint_ms, paint_cpu_ms and paint_ui_cpu_ms (from its stamp).
start_bare() {
  local name=$1 binary=$2 display=$3 start
  start=$(now_ms)
  DISPLAY=$display "$binary" "$work/$name.stamp" >"$work/$name.log" 2>&1 &
  started_pid=$!
  pids+=("$started_pid")
  wait_for_file "$work/$name.stamp" 300 || { echo "startup_memory: $name never painted" >&2; exit 1; }
  local stamp
  read -r -a stamp <"$work/$name.stamp"
  paint_ms=$((stamp[0] - start))
  paint_cpu_ms=${stamp[1]:-0}
  paint_ui_cpu_ms=${stamp[2]:-0}
}

# The warm display's first client, gone again before anything is timed.
DISPLAY=$warm_display "$bare" "$work/warm.stamp" >/dev/null 2>&1 &
warm_pid=$!
wait_for_file "$work/warm.stamp" 300 || { echo "startup_memory: the warm-up window never painted" >&2; exit 1; }
kill "$warm_pid" 2>/dev/null || true
wait "$warm_pid" 2>/dev/null || true

start_phone phone "$warm_display"
phone_pid=$started_pid phone_ms=$paint_ms phone_cpu=$paint_cpu_ms phone_ui=$paint_ui_cpu_ms
start_bare network "$network_bare" "$warm_display"
network_pid=$started_pid network_ms=$paint_ms network_cpu=$paint_cpu_ms network_ui=$paint_ui_cpu_ms
start_bare bare "$bare" "$warm_display"
bare_pid=$started_pid bare_ms=$paint_ms bare_cpu=$paint_cpu_ms bare_ui=$paint_ui_cpu_ms
start_phone first "$fresh_display"
first_pid=$started_pid first_ms=$paint_ms first_cpu=$paint_cpu_ms first_ui=$paint_ui_cpu_ms
[ "$network_cpu" -gt 0 ] && [ "$network_ui" -gt 0 ] ||
  { echo "startup_memory: the network window's stamp gives no CPU time" >&2; exit 1; }

sleep "$idle_seconds"  # the measurement itself: all four sit idle side by side
for p in "$phone_pid" "$network_pid" "$bare_pid" "$first_pid"; do
  kill -0 "$p" 2>/dev/null || { echo "startup_memory: a program ended while idle" >&2; exit 1; }
done
phone_rss=$(rss_kib "$phone_pid")
network_rss=$(rss_kib "$network_pid")
bare_rss=$(rss_kib "$bare_pid")
first_rss=$(rss_kib "$first_pid")

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
row() { printf '%-44s %15d ms %15d ms %15d ms %20d KiB\n' "$@"; }
printf '%-44s %18s %18s %18s %24s\n' "" "start-up to paint" "CPU to paint" "UI thread's CPU" "RSS after ${idle_seconds} s idle"
row "quorvane" "$phone_ms" "$phone_cpu" "$phone_ui" "$phone_rss"
row "quorvane, the display's first client" "$first_ms" "$first_cpu" "$first_ui" "$first_rss"
row "bare GTK 3 window with libcurl and OpenSSL" "$network_ms" "$network_cpu" "$network_ui" "$network_rss"
row "bare GTK 3 window" "$bare_ms" "$bare_cpu" "$bare_ui" "$bare_rss"
echo "ratios to the window with libcurl and OpenSSL (goals: memory at most 1.25, first paint at most 1.5):"
echo "  memory $(ratio "$phone_rss" "$network_rss"), as the display's first client $(ratio "$first_rss" "$network_rss")"
echo "  first paint $(ratio "$phone_ms" "$network_ms"), in CPU $(ratio "$phone_cpu" "$network_cpu"), in the UI thread's CPU" \
  "$(ratio "$phone_ui" "$network_ui")"
