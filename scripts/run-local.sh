#!/usr/bin/env bash
# Starts Quorvane on the local network: the local network itself (tools/localnet) in the background with its state
# under the build tree, two users' data folders, each with a wallet made by the Keldra stand-in, a registered
# handle and coins from the faucet, and a phone for each user when there is a display. Ctrl-C stops everything this
# script started.
set -euo pipefail
build=${1:-build/release}
program="$build/tools/localnet/localnet"
keldra="$build/tools/keldra/keldra"
state="$build/localnet-state"

if [ ! -x "$program" ]; then
  echo "run-local: $program is missing; build it first (make run does)" >&2
  exit 1
fi
mkdir -p "$state"
# The settings file appears when the network is ready; one left from an earlier run must not count.
rm -f "$state/network.json"

"$program" --state "$state" --persist >"$state/localnet.log" 2>&1 &
pid=$!
phone_pids=()
stop() {
  # The phones first (they close as their Close button does), then the network they talk to.
  for p in "${phone_pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${phone_pids[@]}"; do wait "$p" 2>/dev/null || true; done
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}
trap stop EXIT
trap 'exit 130' INT TERM

for _ in $(seq 1 300); do
  [ -f "$state/network.json" ] && break
  if ! kill -0 "$pid" 2>/dev/null; then
    echo "run-local: the local network did not start:" >&2
    cat "$state/localnet.log" >&2
    exit 1
  fi
  sleep 0.1
done
if [ ! -f "$state/network.json" ]; then
  echo "run-local: the local network did not become ready in 30 s" >&2
  exit 1
fi

settings=$(cd "$state" && pwd)/network.json
admin=$(sed -n 's/.*"admin_base_url": *"\([^"]*\)".*/\1/p' "$state/localnet.json")
echo "run-local: the local network is up (log: $state/localnet.log)"

# Two users, each with a data folder of their own (LOCALAPPDATA); their wallets stay between runs.
phones="$build/phones"
for user in alice bob; do
  folder=$(mkdir -p "$phones/$user" && cd "$phones/$user" && pwd)
  wallets=$(LOCALAPPDATA="$folder" "$keldra" list)
  if [ "$wallets" = '{"wallets":[]}' ]; then
    made=$(LOCALAPPDATA="$folder" "$keldra" create --name "$user" --handle "$user" --network "$settings")
    echo "run-local: $user: new wallet $made"
  else
    id=$(printf '%s' "$wallets" | sed -n 's/^{"wallets":\[{"form":"[a-z]*","id":"\([^"]*\)".*/\1/p')
    LOCALAPPDATA="$folder" "$keldra" register --wallet "$id" --handle "$user" --network "$settings" >/dev/null
    made=$(LOCALAPPDATA="$folder" "$keldra" show --wallet "$id")
    echo "run-local: $user: wallet $made"
  fi
  address=$(printf '%s' "$made" | sed -n 's/.*"main_address":"\([^"]*\)".*/\1/p')
  curl -sS --cacert "$state/ca.pem" -H 'Content-Type: application/json' \
    -d "{\"address\":\"$address\",\"satoshis\":1000000}" "$admin/fund" >/dev/null
  echo "run-local: $user: funded $address with 1,000,000 satoshis (data folder: $folder)"
done
curl -sS --cacert "$state/ca.pem" -H 'Content-Type: application/json' -d '{}' "$admin/mine" >/dev/null
echo "  settings file: $settings"
echo "  use it with:   export QUORVANE_NETWORK=$settings"
echo "  admin:         $admin  (see $program --help)"
# One phone per user, each on its own data folder (two phones on one desktop need that).
phone="$build/ui/quorvane"
if [ -n "${DISPLAY:-}" ] && [ -x "$phone" ]; then
  for user in alice bob; do
    LOCALAPPDATA="$phones/$user" QUORVANE_NETWORK="$settings" "$phone" >"$phones/$user.log" 2>&1 &
    phone_pids+=($!)
    echo "run-local: $user's phone is open (log: $phones/$user.log)"
  done
else
  echo "run-local: no display (or no $phone): the phones are not opened"
fi
echo "Ctrl-C stops it."
wait "$pid"
