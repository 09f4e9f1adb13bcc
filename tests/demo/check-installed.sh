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

# No test doors in the installed program: run-site points ORBEN_EMULATED_KEY at a working
# key file, which the build tree's program uses (the control) and the installed one neither
# uses nor mentions; nor does the binary hold the variable's name at all.
[ -n "${ORBEN_EMULATED_KEY:-}" ] && [ -f "$ORBEN_EMULATED_KEY" ] || fail "run-site gave no emulated key to test with"
dev="$(QT_QPA_PLATFORM=offscreen "$BUILD_DIR/orben-client" --info -l DEBUG 2>&1)" || true
grep -qF "Using the emulated key $ORBEN_EMULATED_KEY" <<<"$dev" ||
  { echo "$dev" >&2; fail "the build tree's program did not take the emulated key (control)"; }
grep -qF "Key backend: usb" <<<"$out" || { echo "$out" >&2; fail "the installed program does not use the USB key"; }
if grep -qi "emulated" <<<"$out"; then echo "$out" >&2; fail "the installed program mentions an emulated key"; fi
if grep -qaF ORBEN_EMULATED_KEY "$ROOT/bin/orben-client"; then fail "the installed binary reads ORBEN_EMULATED_KEY"; fi
for door in ScriptedKeyBackend EmulatedKeyBackend; do
  if grep -qaF "$door" "$ROOT/bin/orben-client"; then fail "the installed binary holds the test door $door"; fi
done
echo "installed client $version: --info passed, no test doors"
