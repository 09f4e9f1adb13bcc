#!/usr/bin/env bash
# Resident memory of the real orben-client, driven from outside under Xvfb inside the
# simulated site (as root): login, desktop list, File Transfer window, a 1 GiB download;
# the accessibility bridge off and on (bench/bench_client_memory.py says how).
# Usage: bench/bench_client_memory.sh [BUILD_DIR] [rounds] [more options of the driver]
# Needs xdotool, xvfb, at-spi2-core, dbus and python3-pyatspi (scripts/setup installs them).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${1:-build}"
ROUNDS="${2:-3}"
shift $(( $# < 2 ? $# : 2 ))
cmake --build "$BUILD_DIR" --target orben-client site_programs >/dev/null
echo "# $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
tests/site/run-site --bin "$BUILD_DIR/tests/site" -- \
  bench/bench_client_memory.py --client "$BUILD_DIR/orben-client" --rounds "$ROUNDS" "$@"
