#!/usr/bin/env bash
# Ready call coins of a phone restarted with no block mined since its last run: a funded headless phone on a local
# network is ended at once (or shut down) and started again on its data folder, and its ready coins are counted 1,
# 2, 5 and 10 s after it is up. Give it a build tree holding restart_coins, headless_phone and localnet; a Release
# build gives the figures worth quoting:
#   cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release
#   cmake --build build/release --target restart_coins
#   bench/restart_coins.sh build/release 3 kill   # 3 rounds, each ended at once ("quit" shuts it down instead)
# To set another build's phone beside this one, run it again with
# QUORVANE_HEADLESS_PHONE_PROGRAM=OTHER_BUILD/tests/headless_phone.
# Nothing reaches the internet: the network is a local one on loopback, started and stopped by the program.
set -euo pipefail
build=$(cd "${1:-build/release}" && pwd)
shift || true
program="$build/bench/restart_coins"
[ -x "$program" ] || { echo "restart_coins: missing $program" >&2; exit 1; }
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY
exec "$program" "$@"
