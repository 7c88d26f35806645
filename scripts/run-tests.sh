#!/usr/bin/env bash
# Runs every test of a built tree: starts what the tests need around ctest and stops it afterwards.
set -euo pipefail
build=${1:-build/test}
jobs=${2:-$(nproc)}

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# Every test talks to its own stand-ins on loopback: a proxy from the environment must not sit in between.
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY

cd "$build"
ctest --output-on-failure -j "$jobs" --timeout 600
