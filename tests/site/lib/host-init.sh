#!/bin/bash
# The first process of a site host, in that host's own UTS namespace and, where the kernel
# allows it, its own PID and mount namespaces: sets the host name, shows the host its own
# home directories, then runs the host's sshd (by absolute path: sshd re-executes itself).
# Usage: host-init.sh HOSTNAME SSHD_CONFIG SSHD_LOG [HOMES]
#   HOMES: a directory mounted over /home for this host only (the homes of its cluster).
# As the PID namespace's first process this shell also reaps the orphans of the host's
# sessions (desktops started with setsid), which would otherwise stay as zombies.
set -eu
hostname "$1"
if [ -n "${4:-}" ]; then
  mount --bind "$4" /home
fi
/usr/sbin/sshd -D -f "$2" -E "$3" &
sshd=$!
trap 'kill -TERM "$sshd" 2>/dev/null' TERM INT
# wait returns early for every reaped orphan and for the trap; end with sshd only.
while kill -0 "$sshd" 2>/dev/null; do wait || true; done
