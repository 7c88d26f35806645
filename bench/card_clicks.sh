#!/usr/bin/env bash
# The card window's click-to-paint beside a bare GTK window, and its resident memory with 100 avatars of 2048 px
# against 40 px ones, each size in a process of its own. Give it a build tree holding card_clicks and localnet; a
# Release build gives the figures worth quoting:
#   cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVANE_SANITIZE=OFF
#   cmake --build build/release --target card_clicks localnet
#   bench/card_clicks.sh build/release
# HOLD_WALLET_SECONDS=60 adds a thread holding the wallet lock from the first click on, and ROUNDS rounds of the
# commands that read or change the wallet (Contacts, Use, Add, the display unit, Block) clicked meanwhile; CLICKS
# sets the clicks on the rows. A run whose clicks did not all do what they should ends with a status other than 0.
# Without a display it runs itself on a private Xvfb screen.
set -euo pipefail
build=$(cd "${1:-build/release}" && pwd)
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$build"
fi
program="$build/bench/card_clicks"
[ -x "$program" ] || { echo "card_clicks: missing $program" >&2; exit 1; }
export GDK_BACKEND=x11 NO_AT_BRIDGE=1 GSETTINGS_BACKEND=memory GTK_THEME=Adwaita LC_ALL=C.UTF-8 TZ=UTC
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY
status=0
for px in 2048 40; do
  "$program" --avatar-px "$px" --clicks "${CLICKS:-200}" --hold-wallet-seconds "${HOLD_WALLET_SECONDS:-0}" \
    --rounds "${ROUNDS:-5}" || status=$?
done
exit "$status"
