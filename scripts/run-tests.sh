#!/usr/bin/env bash
# Runs every test of a built tree: starts what the tests need around ctest and stops it afterwards.
set -euo pipefail
build=${1:-build/test}
jobs=${2:-$(nproc)}

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# Every test talks to its own stand-ins on loopback: a proxy from the environment must not sit in between.
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY

root=$(cd "$(dirname "$0")/.." && pwd)
(cd "$build" && ctest --output-on-failure -j "$jobs" --timeout 600)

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
