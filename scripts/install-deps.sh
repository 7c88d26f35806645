#!/usr/bin/env bash
# Installs every Debian package that building, running and testing Quorvane needs.
# Idempotent: quiet and quick when everything is already there.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  libssl-dev libcurl4-openssl-dev nlohmann-json3-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libsecp256k1-dev libcpp-httplib-dev
  libgsm1-dev libpulse-dev pulseaudio
  libgtk-3-dev libxtst-dev xvfb xauth xdotool x11-utils imagemagick fonts-dejavu-core desktop-file-utils
  libglib2.0-bin locales
  openssl ca-certificates procps curl
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  SUDO=sudo
else
  SUDO=
fi
echo "install-deps: installing ${#missing[@]} packages, which takes a few minutes on a fresh machine: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
# What apt and dpkg say goes to a log, shown only when a step fails. What shows that the install is working is a
# line for every tenth of the download and of the installation, read from apt's status lines (on its standard
# output, which passes through sudo where a descriptor of its own would not).
log=$(mktemp "${TMPDIR:-/tmp}/quorvane-install-deps.XXXXXX")
failed() {
  echo "install-deps: $1 failed; the end of its output (all of it in $log):" >&2
  tail -n 30 "$log" >&2
  exit 1
}
progress() {
  awk -F: -v logfile="$log" '
    $1 == "dlstatus" || $1 == "pmstatus" {
      phase = $1 == "dlstatus" ? "downloading" : "installing"
      percent = -1
      for (i = 3; i <= NF; ++i) if ($i ~ /^[0-9]+(\.[0-9]+)?$/) { percent = $i; break }
      if (percent < 0) next
      step = int(percent / 10)
      if (phase != last) { last = phase; shown = -1 }
      if (step > shown) { shown = step; printf "install-deps: %s %d%%\n", phase, step * 10; fflush() }
      next
    }
    { print >> logfile }'
}
echo "install-deps: updating the package lists"
$SUDO apt-get update -qq >>"$log" 2>&1 || failed "apt-get update"
if ! $SUDO apt-get install -y -q --no-install-recommends -o APT::Status-Fd=1 "${missing[@]}" 2>&1 | progress; then
  failed "apt-get install"
fi
rm -f "$log"
echo "install-deps: done"
