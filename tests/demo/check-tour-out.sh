#!/usr/bin/env bash
# The headless tour as scripts/demo --tour --out runs it, with the output folder under /tmp
# (which the site covers with a private one): every file the report names must be there
# afterwards. The output is then moved to DEST for a look after the test.
# Usage: check-tour-out.sh BUILD_DIR DEST
set -uo pipefail
SRC="$(cd "$(dirname "$0")/../.." && pwd)"
BUILD="$1" DEST="$2"
out="$(mktemp -d /tmp/orben-tour.XXXXXX)"
"$SRC/tests/site/run-site" --bin "$BUILD/tests/site" --share "$out" -- \
  xvfb-run -a -s "-screen 0 1280x1024x24" "$BUILD/tests/demo/orben_tour" --out "$out" </dev/null
status=$?
if [ "$status" -eq 77 ]; then rm -rf "$out"; exit 77; fi
missing=0
if [ ! -f "$out/report.md" ]; then
  echo "check-tour-out: no report.md in $out"
  missing=1
else
  for f in $(grep -o '[A-Za-z0-9_]*\.png' "$out/report.md" | sort -u); do
    [ -s "$out/$f" ] || { echo "check-tour-out: $f is named in the report but missing"; missing=1; }
  done
fi
rm -rf "$DEST"
mkdir -p "$(dirname "$DEST")"
mv "$out" "$DEST"
echo "tour output: $DEST"
[ "$status" -eq 0 ] && [ "$missing" -eq 0 ]
