#!/usr/bin/env bash
# Checks run-site itself from outside the site: usage errors, the skip for non-root users
# (an error under CI=true), exit status handed back, and that the host's /etc, /home and
# /run are left as they were.
# Usage: check-run-site.sh BIN_DIR
set -uo pipefail
RUN_SITE="$(cd "$(dirname "$0")" && pwd)/run-site"
BIN="$1"
failures=0

check() { # check DESCRIPTION EXPECTED ACTUAL
  if [ "$2" = "$3" ]; then
    echo "ok: $1"
  else
    echo "FAIL: $1: expected $2, got $3"
    failures=$((failures + 1))
  fi
}

if [ "$(id -u)" -ne 0 ]; then
  echo "not root: run-site cannot be checked here"
  [ "${CI:-}" = true ] && exit 1
  exit 77
fi

"$RUN_SITE" --bin "$BIN" >/dev/null 2>&1
check "no command is a usage error" 2 $?
"$RUN_SITE" --bogus -- true >/dev/null 2>&1
check "an unknown option is a usage error" 2 $?

as_nobody() { setpriv --reuid=nobody --regid=nogroup --clear-groups -- "$@"; }
err="$(env -u CI setpriv --reuid=nobody --regid=nogroup --clear-groups -- "$RUN_SITE" --bin "$BIN" -- true 2>&1)"
check "not root: skipped" 77 $?
case "$err" in *"needs root"*) check "not root: the reason is given" yes yes ;;
  *) check "not root: the reason is given" "a reason" "$err" ;; esac
CI=true as_nobody "$RUN_SITE" --bin "$BIN" -- true >/dev/null 2>&1
check "not root under CI=true: an error" 1 $?

# The host before and after one site run that changes passwords, homes and /run.
snapshot() {
  sha256sum /etc/passwd /etc/shadow /etc/group /etc/hosts /etc/pam.d/sshd 2>/dev/null
  ls -la /home
  ls /run
}
before="$(snapshot)"
err="$("$RUN_SITE" --bin "$BIN" -- bash -c '
  useradd -m mallory && echo mallory:x | chpasswd && echo "10.9.9.9 elsewhere" >>/etc/hosts &&
  touch /home/alice/mark /run/mark && exit 7' 2>&1 >/dev/null)"
check "the command's exit status is returned" 7 $?
kept="$(sed -n 's/^run-site: site state and logs kept in //p' <<<"$err")"
check "a failed run keeps its state" yes "$([ -d "$kept" ] && echo yes)"
[ -d "$kept" ] && rm -rf "$kept"
after="$(snapshot)"
check "host /etc, /home and /run unchanged" "$before" "$after"

# A state root of its own: other site runs come and go in the shared one meanwhile.
state_root="$(mktemp -d)"
ORBEN_SITE_STATE_ROOT="$state_root" "$RUN_SITE" --bin "$BIN" -- true >/dev/null 2>&1
check "a successful run" 0 $?
check "a successful run leaves no state behind" 0 "$(ls "$state_root" | wc -l)"
rm -rf "$state_root"

# --share: what CMD writes into a folder under /tmp (which the site covers) stays there.
shared="$(mktemp -d /tmp/run-site-share.XXXXXX)"
"$RUN_SITE" --bin "$BIN" --share "$shared/out" -- \
  bash -c 'echo kept >"$1/a.txt" && mkdir "$1/sub" && echo too >"$1/sub/b.txt"' _ "$shared/out" >/dev/null 2>&1
check "--share: files written under /tmp inside the site are kept" "kept too" "$(cat "$shared/out/a.txt" "$shared/out/sub/b.txt" 2>/dev/null | tr '\n' ' ' | sed 's/ $//')"
rm -rf "$shared"

# --delayed-links: a login over each delayed line reaches the Pallix login host at the line's
# own address (the packets crossed the line, no relay answered for the host); the 50 ms relay
# reaches it as well, from its own connection to the host's address.
# shellcheck disable=SC2016 # expanded inside the site and on the login host
over_links='
  for a in 10.1.20.12 10.1.20.13 10.1.20.14; do
    SSHPASS="Wonderland-2026!" sshpass -e ssh -o UserKnownHostsFile="$ORBEN_SITE_KNOWN_HOSTS" \
      -o HostKeyAlias=10.1.20.10 -o StrictHostKeyChecking=yes -o PubkeyAuthentication=no \
      -o ConnectTimeout=20 "alice@$a" '"'"'echo "$(hostname) ${SSH_CONNECTION% *}" | cut -d" " -f1,4'"'"'
  done'
seen="$("$RUN_SITE" --bin "$BIN" --delayed-links -- bash -c "$over_links" 2>/dev/null | tr '\n' ' ' | sed 's/ $//')"
check "--delayed-links: logins over the lines and the 50 ms relay" \
  "login1-pallix 10.1.20.12 login1-pallix 10.1.20.13 login1-pallix 10.1.20.10" "$seen"

# Where the kernel offers no PID namespace, processes left behind by CMD still end with the site.
# The sleep is this run's own: other site runs on the machine may leave theirs meanwhile.
mark=$((1000000 + $$))
ORBEN_SITE_NO_PIDNS=1 "$RUN_SITE" --bin "$BIN" -- bash -c 'sleep '"$mark"' >/dev/null 2>&1 & disown' >/dev/null 2>&1
check "without a PID namespace: a successful run" 0 $?
left="$(pgrep -fx "sleep $mark")"
check "without a PID namespace: nothing left running" "" "$left"
[ -z "$left" ] || kill $left

[ "$failures" -eq 0 ]
