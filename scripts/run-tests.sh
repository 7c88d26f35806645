#!/usr/bin/env bash
# Runs every test of a built tree: starts what the tests need around ctest and stops it afterwards.
set -euo pipefail
build=${1:-build/test}
jobs=${2:-$(nproc)}

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# Every test talks to its own stand-ins on loopback: a proxy from the environment must not sit in between.
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY

# The window tests run on an X server of their own, never the desktop's: the same 1280x1024 screen every run, and
# nobody's pointer or keyboard is borrowed. Runs the command given with DISPLAY pointing at it and stops the server
# afterwards (a watcher stops it too if this script is interrupted). Without Xvfb the window tests skip.
with_private_display() {
  if ! command -v Xvfb >/dev/null 2>&1; then
    echo "run-tests: no Xvfb; the window tests will skip" >&2
    env -u DISPLAY "$@"
    return
  fi
  local number_file number="" xvfb_pid watcher_pid status=0
  number_file=$(mktemp)
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$number_file" >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 100); do
    if [ "$(wc -l <"$number_file")" -ge 1 ]; then
      number=$(head -n 1 "$number_file")
      break
    fi
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.1
  done
  rm -f "$number_file"
  if [ -z "$number" ]; then
    echo "run-tests: Xvfb did not start; the window tests will skip" >&2
    kill "$xvfb_pid" 2>/dev/null || true
    env -u DISPLAY "$@"
    return
  fi
  ( while kill -0 $$ 2>/dev/null; do sleep 1; done; kill "$xvfb_pid" 2>/dev/null ) &
  watcher_pid=$!
  DISPLAY=":$number" "$@" || status=$?
  kill "$xvfb_pid" "$watcher_pid" 2>/dev/null || true
  wait "$xvfb_pid" "$watcher_pid" 2>/dev/null || true
  return "$status"
}

cd "$build"
with_private_display ctest --output-on-failure -j "$jobs" --timeout 600
