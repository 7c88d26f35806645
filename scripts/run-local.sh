#!/usr/bin/env bash
# Starts Quorvane on the local network: what exists so far is started and named here.
set -euo pipefail
build=${1:-build/release}
echo "run-local: built $build; nothing to start yet."
