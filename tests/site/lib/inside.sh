#!/usr/bin/env bash
# Runs inside the fresh namespaces made by run-site: builds the site, runs the command,
# tears the site down. Everything it mounts is private to the namespace, so the host's
# /etc, /home, /tmp and /run are never written.
set -Eeuo pipefail
if [ "${ORBEN_SITE_TRACE:-0}" = 1 ]; then set -x; fi

SITE_SRC="$ORBEN_SITE_SRC"
RUN_DIR="$ORBEN_SITE_RUN_DIR"
BIN="$ORBEN_SITE_BIN"

# shellcheck source=lib/common.sh
. "$SITE_SRC/lib/common.sh"
# shellcheck source=lib/mounts.sh
. "$SITE_SRC/lib/mounts.sh"
# shellcheck source=lib/accounts.sh
. "$SITE_SRC/lib/accounts.sh"
# shellcheck source=lib/sshd.sh
. "$SITE_SRC/lib/sshd.sh"
# shellcheck source=lib/programs.sh
. "$SITE_SRC/lib/programs.sh"
# shellcheck source=lib/cloud.sh
. "$SITE_SRC/lib/cloud.sh"
# shellcheck source=lib/links.sh
. "$SITE_SRC/lib/links.sh"

trap 'site_log "failed at ${BASH_SOURCE[0]##*/}:$LINENO: $BASH_COMMAND"' ERR
trap site_teardown EXIT
trap 'exit 143' TERM
trap 'exit 130' INT

site_mounts "$@"
# Before any host starts: the hosts copy the mount table when they start.
site_cloud_path
site_network
site_delayed_links
site_accounts
site_home_groups
site_client_home
site_sshd_all
site_programs_all
site_cloud_all
site_wait_all

export ORBEN_SITE_DIR="$RUN_DIR"
export ORBEN_INSTALLATION_FILE="$SITE_SRC/installation.toml"
if [ -f "$SITE_SRC/keys/emulated.key" ]; then
  # The client refuses a key file that others can read, so it gets a private copy; editing
  # the copy (serial = 0, or removing it) pulls the key during a demo.
  install -m 0600 "$SITE_SRC/keys/emulated.key" "$RUN_DIR/emulated.key"
  export ORBEN_EMULATED_KEY="$RUN_DIR/emulated.key"
fi
export HOME="$CLIENT_HOME" XDG_CONFIG_HOME="$CLIENT_HOME/.config"
export ORBEN_SITE_KNOWN_HOSTS="$RUN_DIR/known_hosts"
site_log "site is up (state in $RUN_DIR); running $1"

# From here on a failure is CMD's own, reported by its exit status.
trap - ERR
set +e
"$@"
CMD_STATUS=$?
set -e
exit "$CMD_STATUS"
