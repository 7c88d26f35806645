#!/usr/bin/env bash
# Calls through a heavy flood of junk payments: two headless phones on a local network, junk paid to bob's address
# from several senders at a steady total rate, alice dialling bob while it pours in; how long each call took to ring
# and the CPU bob's phone spent per 1,000 junk payments. Give it a build tree holding flood_calls, headless_phone
# and localnet; a Release build gives the figures worth quoting:
#   cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release
#   cmake --build build/release --target flood_calls
#   bench/flood_calls.sh build/release 200 4 3 10 20  # 200 a second from 4 senders, 3 calls, each within 10 s
# Arguments after the build tree: payments a second (200), senders (4), calls (3), seconds a call may take to ring
# (10), seconds of flood before each dial (20). To set another build's phone beside this one under the same flood,
# run it again with QUORVANE_HEADLESS_PHONE_PROGRAM=OTHER_BUILD/tests/headless_phone.
# Nothing reaches the internet: the network is a local one on loopback, started and stopped by the program.
set -euo pipefail
build=$(cd "${1:-build/release}" && pwd)
shift || true
program="$build/bench/flood_calls"
[ -x "$program" ] || { echo "flood_calls: missing $program" >&2; exit 1; }
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY
exec "$program" "$@"
