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
phone_users=()
phone_logs=()
helper_pids=()
sound_modules=()
sound_dir=
sound_pid=
stopped=0
clean_stop=1
stop() {
  [ "$stopped" = 1 ] && return
  stopped=1
  # The phones first, through their normal close (SIGTERM closes the window as Close does), so each one saves. A
  # phone that has to be killed, or ends with an error, makes the stop an unclean one.
  for p in "${phone_pids[@]}"; do kill -TERM "$p" 2>/dev/null || true; done
  local i p status
  for i in "${!phone_pids[@]}"; do
    p=${phone_pids[$i]}
    for _ in $(seq 1 100); do kill -0 "$p" 2>/dev/null || break; sleep 0.1; done
    if kill -0 "$p" 2>/dev/null; then
      echo "run-local: ${phone_users[$i]}'s phone did not close within 10 s" >&2
      kill -KILL "$p" 2>/dev/null || true
    fi
    status=0
    wait "$p" 2>/dev/null || status=$?
    if [ "$status" != 0 ]; then
      clean_stop=0
      echo "run-local: ${phone_users[$i]}'s phone ended with status $status (its log: ${phone_logs[$i]})" >&2
    fi
  done
  for p in "${helper_pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  for m in "${sound_modules[@]}"; do pactl unload-module "$m" >/dev/null 2>&1 || true; done
  if [ -n "$sound_pid" ]; then
    kill "$sound_pid" 2>/dev/null || true
    wait "$sound_pid" 2>/dev/null || true
  fi
  [ -n "$sound_dir" ] && rm -rf "$sound_dir"
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}
trap stop EXIT
# Asked to stop (Ctrl-C, or a signal to end): a stop in which everything ended on its own is a success, so that
# make does not report the run as failed.
on_signal() {
  trap - INT TERM HUP
  echo
  echo "run-local: stopping"
  stop
  if [ "$clean_stop" = 1 ]; then
    echo "run-local: everything stopped"
    exit 0
  fi
  echo "run-local: a phone did not close cleanly" >&2
  exit 1
}
trap on_signal INT TERM HUP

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

# Sound. Without a sound server a dial fails at once ("This phone needs a microphone."), so where none answers a
# private one is started for the two phones, as the tests do: a silent speaker and microphone for each.
# Bob's phone gets a silent speaker and microphone of its own, so that one microphone does not feed both phones and
# both do not play on one speaker; alice's uses the desktop's own devices. The phone plays on the speaker its
# settings name (its speaker menu), so bob's is named there; the microphone is the sound server's default, which
# PULSE_SOURCE picks for his process alone. Loading bob's devices can make them the server's defaults (on a machine
# without a sound card they are the only devices), which alice's phone would then use and save as her choice: the
# defaults are put back as they were, and where that cannot be done alice gets a silent pair of her own too.
private_sound=0
if ! command -v pactl >/dev/null 2>&1 || ! pactl info >/dev/null 2>&1; then
  if command -v pulseaudio >/dev/null 2>&1; then
    sound_dir=$(mktemp -d "${TMPDIR:-/tmp}/quorvane-run-sound.XXXXXX")
    HOME="$sound_dir" XDG_RUNTIME_DIR="$sound_dir" XDG_CONFIG_HOME="$sound_dir/config" setsid \
      pulseaudio -n --daemonize=no --exit-idle-time=-1 --disable-shm=yes --log-target=stderr \
      --load="module-native-protocol-unix socket=$sound_dir/native auth-anonymous=1" \
      --load="module-null-sink sink_name=quorvane_alice_speaker sink_properties=device.description=Quorvane-alice-speaker" \
      --load="module-null-source source_name=quorvane_alice_microphone" >"$sound_dir/pulseaudio.log" 2>&1 &
    sound_pid=$!
    for _ in $(seq 100); do
      [ -S "$sound_dir/native" ] && break
      kill -0 "$sound_pid" 2>/dev/null || break
      sleep 0.1
    done
    export PULSE_SERVER="unix:$sound_dir/native"
    if [ -S "$sound_dir/native" ] && pactl info >/dev/null 2>&1; then
      private_sound=1
      echo "run-local: no sound server answers, so a private one runs for the two phones: they ring and talk,"
      echo "  but silently (nothing reaches your speakers); start your desktop's sound server to hear them"
    else
      unset PULSE_SERVER
    fi
  fi
  if [ "$private_sound" = 0 ]; then
    echo "run-local: no sound server answers and none could be started. The phones need one: without it a dial"
    echo "  fails with \"This phone needs a microphone.\". Start PulseAudio (or PipeWire's pulse server) and run again."
  fi
fi

alice_sound=()
alice_speaker=
sink_before=
source_before=
bob_sound=()
bob_speaker=
if command -v pactl >/dev/null 2>&1 && pactl info >/dev/null 2>&1; then
  sink_before=$(pactl get-default-sink 2>/dev/null || true)
  source_before=$(pactl get-default-source 2>/dev/null || true)
  if m=$(pactl load-module module-null-sink sink_name=quorvane_bob_speaker \
           sink_properties=device.description=Quorvane-bob-speaker 2>/dev/null); then
    sound_modules+=("$m")
    bob_speaker=quorvane_bob_speaker
  fi
  if m=$(pactl load-module module-null-source source_name=quorvane_bob_microphone 2>/dev/null); then
    sound_modules+=("$m")
    bob_sound+=(PULSE_SOURCE=quorvane_bob_microphone)
  fi
  alice_own="$private_sound"
  for kind in sink source; do
    before=$sink_before
    [ "$kind" = source ] && before=$source_before
    [ "$(pactl get-default-$kind 2>/dev/null || true)" = "$before" ] && continue
    if [ -n "$before" ] && pactl list short "${kind}s" 2>/dev/null | cut -f2 | grep -qxF "$before"; then
      pactl set-default-$kind "$before" >/dev/null 2>&1 || alice_own=1
    else
      alice_own=1
    fi
  done
  if [ "$alice_own" = 1 ]; then
    if [ "$private_sound" = 0 ]; then
      if m=$(pactl load-module module-null-sink sink_name=quorvane_alice_speaker \
               sink_properties=device.description=Quorvane-alice-speaker 2>/dev/null); then
        sound_modules+=("$m")
      fi
      if m=$(pactl load-module module-null-source source_name=quorvane_alice_microphone 2>/dev/null); then
        sound_modules+=("$m")
      fi
      echo "run-local: this sound server has no devices of its own to give alice, so both phones get silent ones"
    fi
    alice_speaker=quorvane_alice_speaker
    alice_sound+=(PULSE_SOURCE=quorvane_alice_microphone)
  fi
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
    [ "$user" = alice ] && [ -n "$alice_speaker" ] && speaker=$(printf ',\n  "output": "%s"' "$alice_speaker")
    printf '{\n  "main_x": %d,\n  "main_y": 60%s\n}\n' "$x" "$speaker" >"$folder/Veltrio/vphone/phone.json"
  elif [ "$user" = alice ] && grep -q '"output": *"quorvane_bob_speaker"' "$folder/Veltrio/vphone/phone.json"; then
    # An earlier run let alice's phone take bob's speaker for the desktop's and save it as her choice.
    sed -i "s/\"output\": *\"quorvane_bob_speaker\"/\"output\": \"${alice_speaker:-$sink_before}\"/" \
      "$folder/Veltrio/vphone/phone.json"
  fi
  x=$((x + 520))
  # A Keldra stand-in that approves this user's Connect button.
  LOCALAPPDATA="$folder" XDG_CONFIG_HOME="$config" setsid "$keldra" approve --watch --timeout 0 \
    >"$folder/keldra-approve.log" 2>&1 &
  helper_pids+=($!)
  extra=()
  [ "$user" = bob ] && extra=("${bob_sound[@]}")
  [ "$user" = alice ] && extra=("${alice_sound[@]}")
  setsid env LOCALAPPDATA="$folder" XDG_CONFIG_HOME="$config" XDG_DATA_HOME="$folder/share" \
    QUORVANE_NETWORK="$settings" "${extra[@]}" "$phone" >"$folder/quorvane.log" 2>&1 &
  phone_pids+=($!)
  phone_users+=("$user")
  phone_logs+=("$folder/quorvane.log")
  echo "run-local: $user's phone is open (pid $!, data folder $folder)"
done
echo
echo "Two phones are open, alice's on the left and bob's on the right. To call: type bob in alice's window and"
echo "press Call; bob's window rings, press Answer there; Hang up ends the call. Leave bob's phone unanswered (or"
echo "turn bob's answer-phone on in his card's Settings) and alice can leave a message."
echo "Ctrl-C closes both phones and stops the local network."
wait "$pid"
