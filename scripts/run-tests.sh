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

cd "$build"
ctest --output-on-failure -j "$jobs" --timeout 600
