#!/usr/bin/env bash
# Runs the listing benchmark of the file transfer window inside the simulated site (as
# root) and prints its figures with the date and the machine's load.
# Usage: bench/bench_file_listing.sh [BUILD_DIR] [rounds]   (defaults: build 5)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${1:-build}"
ROUNDS="${2:-5}"
cmake --build "$BUILD_DIR" --target bench_file_listing site_programs >/dev/null
echo "# $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
tests/site/run-site --bin "$BUILD_DIR/tests/site" --delayed-links -- "$BUILD_DIR/bench/bench_file_listing" "$ROUNDS" 2>/dev/null |
  grep -E '^(list|  )'
