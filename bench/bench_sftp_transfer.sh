#!/usr/bin/env bash
# Runs the file transfer benchmark inside the simulated site (as root) and prints its table
# with the date and the machine's load, which the figures depend on.
# Usage: bench/bench_sftp_transfer.sh [BUILD_DIR] [MiB] [rounds]   (defaults: build 1024 2)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${1:-build}"
MIB="${2:-1024}"
ROUNDS="${3:-2}"
cmake --build "$BUILD_DIR" --target bench_sftp_transfer site_programs >/dev/null
echo "# $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
tests/site/run-site --bin "$BUILD_DIR/tests/site" -- "$BUILD_DIR/bench/bench_sftp_transfer" "$MIB" "$ROUNDS" 2>/dev/null |
  grep -E '^(upload|download|list)'
