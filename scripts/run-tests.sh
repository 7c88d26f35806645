#!/usr/bin/env bash
# Runs every test of a built tree: starts what the tests need around ctest and stops it afterwards.
set -euo pipefail
build=${1:-build/test}
jobs=${2:-$(nproc)}

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# Every test talks to its own stand-ins on loopback: a proxy from the environment must not sit in between.
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY

# A private sound server for the tests that play and record: a null speaker "nullout" and a null microphone
# "nullmic" on a socket of its own, so that no desktop sound is touched. Tests that need it skip without it.
# It is stopped by its pid when this script exits, whatever the tests' result; a watchdog stops it as well should
# the script be killed outright.
sound_dir=
sound_pid=
stop_sound_server() {
  if [ -n "$sound_pid" ]; then
    kill "$sound_pid" 2>/dev/null || true
    wait "$sound_pid" 2>/dev/null || true
    sound_pid=
  fi
  if [ -n "$sound_dir" ]; then
    rm -rf "$sound_dir"
    sound_dir=
  fi
}
if command -v pulseaudio >/dev/null 2>&1; then
  sound_dir=$(mktemp -d "${TMPDIR:-/tmp}/quorvane-sound.XXXXXX")
  HOME="$sound_dir" XDG_RUNTIME_DIR="$sound_dir" XDG_CONFIG_HOME="$sound_dir/config" \
    pulseaudio -n --daemonize=no --exit-idle-time=-1 --disable-shm=yes --log-target=stderr \
    --load="module-native-protocol-unix socket=$sound_dir/native auth-anonymous=1" \
    --load="module-null-sink sink_name=nullout" \
    --load="module-null-source source_name=nullmic" >"$sound_dir/pulseaudio.log" 2>&1 &
  sound_pid=$!
  script_pid=$$
  ( while kill -0 "$script_pid" 2>/dev/null; do sleep 1; done
    [ "$(cat "/proc/$sound_pid/comm" 2>/dev/null)" = pulseaudio ] && kill "$sound_pid" ) >/dev/null 2>&1 &
  previous_exit_trap=$(trap -p EXIT | sed -E "s/^trap -- '(.*)' EXIT$/\1/")
  trap "stop_sound_server${previous_exit_trap:+; $previous_exit_trap}" EXIT
  for _ in $(seq 100); do
    [ -S "$sound_dir/native" ] && break
    kill -0 "$sound_pid" 2>/dev/null || break
    sleep 0.1
  done
  if [ -S "$sound_dir/native" ]; then
    export PULSE_SERVER="unix:$sound_dir/native"
  else
    echo "run-tests: the private sound server did not start; the tests that play and record will skip" >&2
    cat "$sound_dir/pulseaudio.log" >&2 || true
    stop_sound_server
  fi
fi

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

root=$(cd "$(dirname "$0")/.." && pwd)
# QUORVANE_CTEST_ARGS narrows a run by hand (for example "-L ui" or "-R Setup"); QUORVANE_SKIP_TSAN=1 leaves out the
# ThreadSanitizer pass below. `make test` sets neither.
# shellcheck disable=SC2086
(cd "$build" && with_private_display ctest --output-on-failure -j "$jobs" --timeout 600 ${QUORVANE_CTEST_ARGS:-})
[ "${QUORVANE_SKIP_TSAN:-0}" = 1 ] && exit 0

# The concurrency tests once more under ThreadSanitizer: a second, small build of only that program and the engine
# (ThreadSanitizer cannot be combined with the address sanitizer of the main build). A launcher such as ccache is
# taken over from the main build's configuration.
tsan_build="${build%/}-tsan"
launcher=$(sed -n 's/^CMAKE_CXX_COMPILER_LAUNCHER:[A-Z]*=//p' "$build/CMakeCache.txt" 2>/dev/null || true)
cmake -S "$root" -B "$tsan_build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUORVANE_SANITIZE=OFF -DQUORVANE_WERROR=ON \
  -DQUORVANE_BENCH=OFF -DCMAKE_CXX_FLAGS=-fsanitize=thread -DCMAKE_C_FLAGS=-fsanitize=thread \
  -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread ${launcher:+-DCMAKE_CXX_COMPILER_LAUNCHER=$launcher} >/dev/null
cmake --build "$tsan_build" -j "$jobs" --target concurrency_tests
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
tsan_run=("$tsan_build/tests/concurrency_tests")
# Kernels with many bits of address randomisation can refuse ThreadSanitizer's memory layout; without
# randomisation (setarch -R) it always fits.
if ! "${tsan_run[@]}" --gtest_list_tests >/dev/null 2>&1 && command -v setarch >/dev/null; then
  tsan_run=(setarch "$(uname -m)" -R "${tsan_run[@]}")
fi
"${tsan_run[@]}" --gtest_brief=1
