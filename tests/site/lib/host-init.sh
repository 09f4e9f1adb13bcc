#!/bin/sh
# Runs as the first process of a site host, in that host's own UTS namespace: sets the host
# name, then becomes the host's sshd (by absolute path: sshd re-executes itself).
# Usage: host-init.sh HOSTNAME SSHD_CONFIG SSHD_LOG
set -eu
hostname "$1"
exec /usr/sbin/sshd -D -f "$2" -E "$3"
