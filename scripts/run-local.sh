#!/usr/bin/env bash
# Starts Quorvane on the local network: the local network itself (tools/localnet) in the background with its state
# under the build tree, two users (alice and bob), each with a data folder, a wallet made by the Keldra stand-in, a
# registered handle and coins from the faucet, and then a phone window for each, side by side. Everything the phones
# write stays under the build tree: their data folders and their own config folders (nothing in ~/.config). Ctrl-C
# closes both phones the way their Close button does (each saves), then stops the local network.
set -euo pipefail
# The programs started below run in sessions of their own (setsid), so that Ctrl-C in the terminal reaches this
# script alone and the order of stop() holds: the phones close first, the network stops last.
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

setsid "$program" --state "$state" --persist >"$state/localnet.log" 2>&1 &
pid=$!
phone_pids=()
helper_pids=()
sound_modules=()
stop() {
  # The phones first, through their normal close (SIGTERM closes the window as Close does), so each one saves.
  for p in "${phone_pids[@]}"; do kill -TERM "$p" 2>/dev/null || true; done
  for p in "${phone_pids[@]}"; do
    for _ in $(seq 1 100); do kill -0 "$p" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$p" 2>/dev/null || true
    wait "$p" 2>/dev/null || true
  done
  for p in "${helper_pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  for m in "${sound_modules[@]}"; do pactl unload-module "$m" >/dev/null 2>&1 || true; done
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}
trap stop EXIT
trap 'exit 130' INT TERM HUP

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
  # The user's own config folder (the key that seals the wallet, the phone's autostart entry) lives beside it.
  export XDG_CONFIG_HOME="$folder/config"
  mkdir -p "$XDG_CONFIG_HOME"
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
unset XDG_CONFIG_HOME
echo "  settings file: $settings"
echo "  use it with:   export QUORVANE_NETWORK=$settings"
echo "  admin:         $admin  (see $program --help)"

phone="$build/ui/quorvane"
if [ ! -x "$phone" ]; then
  echo "run-local: $phone is missing; build it first (make run does)" >&2
  exit 1
fi
if [ -z "${DISPLAY:-}" ] || ! xdpyinfo >/dev/null 2>&1; then
  echo "run-local: no display (DISPLAY is ${DISPLAY:-not set}), so no phone window can open."
  echo "  The local network keeps running for the phones without windows: build the tests (make build-test) and"
  echo "  start $(dirname "$build")/test/tests/headless_phone with LOCALAPPDATA=$phones/alice,"
  echo "  XDG_CONFIG_HOME=$phones/alice/config (or bob's two) and QUORVANE_NETWORK=$settings;"
  echo "  it reads commands such as 'status' and 'dial bob' on its standard input."
  echo "Ctrl-C stops it."
  wait "$pid"
  exit 0
fi

# Bob's phone gets a silent speaker and microphone of its own, so that one microphone does not feed both phones and
# both do not play on one speaker; alice's uses the desktop's own devices. The phone plays on the speaker its
# settings name (its speaker menu), so bob's is named there the first time; the microphone is the sound server's
# default, which PULSE_SOURCE picks for his process alone.
bob_sound=()
bob_speaker=
if command -v pactl >/dev/null 2>&1 && pactl info >/dev/null 2>&1; then
  if m=$(pactl load-module module-null-sink sink_name=quorvane_bob_speaker \
           sink_properties=device.description=Quorvane-bob-speaker 2>/dev/null); then
    sound_modules+=("$m")
    bob_speaker=quorvane_bob_speaker
  fi
  if m=$(pactl load-module module-null-source source_name=quorvane_bob_microphone 2>/dev/null); then
    sound_modules+=("$m")
    bob_sound+=(PULSE_SOURCE=quorvane_bob_microphone)
  fi
else
  echo "run-local: no sound server answers; the phones will ring and talk without sound"
fi

x=40
for user in alice bob; do
  folder=$(cd "$phones/$user" && pwd)
  config="$folder/config"
  # The first time, the two windows open side by side; after that each opens where its user left it.
  mkdir -p "$folder/Veltrio/vphone"
  if [ ! -f "$folder/Veltrio/vphone/phone.json" ]; then
    speaker=
    [ "$user" = bob ] && [ -n "$bob_speaker" ] && speaker=$(printf ',\n  "output": "%s"' "$bob_speaker")
    printf '{\n  "main_x": %d,\n  "main_y": 60%s\n}\n' "$x" "$speaker" >"$folder/Veltrio/vphone/phone.json"
  fi
  x=$((x + 520))
  # A Keldra stand-in that approves this user's Connect button.
  LOCALAPPDATA="$folder" XDG_CONFIG_HOME="$config" setsid "$keldra" approve --watch --timeout 0 \
    >"$folder/keldra-approve.log" 2>&1 &
  helper_pids+=($!)
  extra=()
  [ "$user" = bob ] && extra=("${bob_sound[@]}")
  setsid env LOCALAPPDATA="$folder" XDG_CONFIG_HOME="$config" XDG_DATA_HOME="$folder/share" \
    QUORVANE_NETWORK="$settings" "${extra[@]}" "$phone" >"$folder/quorvane.log" 2>&1 &
  phone_pids+=($!)
  echo "run-local: $user's phone is open (pid $!, data folder $folder)"
done
echo
echo "Two phones are open, alice's on the left and bob's on the right. To call: type bob in alice's window and"
echo "press Call; bob's window rings, press Answer there; Hang up ends the call. Leave bob's phone unanswered (or"
echo "turn bob's answer-phone on in his card's Settings) and alice can leave a message."
echo "Ctrl-C closes both phones and stops the local network."
wait "$pid"
