#!/usr/bin/env bash
# A headless phone on a local network under a flood of junk payments: resident memory at the start, every minute
# (with its range since the last line) and at the end, the heap the allocator holds, and the CPU the phone used. Give it a build tree holding
# flood_memory, headless_phone and localnet; a Release build gives the figures worth quoting:
#   cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release
#   cmake --build build/release --target flood_memory
#   bench/flood_memory.sh build/release 21000 35     # ten minutes at 35 a second
# Arguments after the build tree: payments (4800), payments a second (60), idle seconds measured afterwards (60).
# Nothing reaches the internet: the network is a local one on loopback, started and stopped by the program.
set -euo pipefail
build=$(cd "${1:-build/release}" && pwd)
shift || true
program="$build/bench/flood_memory"
[ -x "$program" ] || { echo "flood_memory: missing $program" >&2; exit 1; }
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY
exec "$program" "$@"
