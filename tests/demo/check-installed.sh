#!/usr/bin/env bash
# The installed client finds its own files: stages `cmake --install` under a scratch
# DESTDIR with prefix /usr, then runs that copy's `orben-client --info` inside the simulated
# site (the caller wraps this script in run-site) and checks what start-up reports: its
# version from bin/VERSION, the Fusion style, the VNC viewer from its own binaries/.
# Usage: check-installed.sh BUILD_DIR
set -euo pipefail
BUILD_DIR="$(realpath "${1:?usage: check-installed.sh BUILD_DIR}")"
STAGE="$(mktemp -d)"
trap 'rm -rf "$STAGE"' EXIT
DESTDIR="$STAGE" cmake --install "$BUILD_DIR" --prefix /usr >/dev/null
ROOT="$STAGE/usr/lib/orben-client"
fail() { echo "check-installed: $*" >&2; exit 1; }

for f in bin/orben-client bin/VERSION client/configs/installation.toml client/configs/pallix.yaml \
         client/images/close.svg binaries/vncviewer_MIRVA; do
  [ -e "$ROOT/$f" ] || fail "missing $f in the installed tree"
done
[ -e "$STAGE/usr/share/applications/orben-client.desktop" ] || fail "no desktop entry"
[ -e "$STAGE/usr/share/icons/hicolor/scalable/apps/orben-client.svg" ] || fail "no icon"
[ "$(readlink -f "$STAGE/usr/bin/orben-client")" = "$(readlink -f "$ROOT/bin/orben-client")" ] ||
  fail "usr/bin/orben-client does not lead to the installed program"

version="$(tr -d '[:space:]' <"$ROOT/bin/VERSION")"
[ -n "$version" ] || fail "empty VERSION file"
status=0
out="$(QT_QPA_PLATFORM=offscreen "$STAGE/usr/bin/orben-client" --info -l DEBUG 2>&1)" || status=$?
[ "$status" -eq 0 ] || { echo "$out" >&2; fail "--info ended with status $status"; }
grep -qF "Starting ORBEN Client $version" <<<"$out" || { echo "$out" >&2; fail "version is not the VERSION file's $version"; }
grep -qiF "Qt style: fusion" <<<"$out" || { echo "$out" >&2; fail "not in the Fusion style"; }
grep -qF "Using vncviewer_MIRVA:  $ROOT/binaries/vncviewer_MIRVA" <<<"$out" ||
  { echo "$out" >&2; fail "the viewer was not found in the installed binaries/"; }
echo "installed client $version: --info passed"
