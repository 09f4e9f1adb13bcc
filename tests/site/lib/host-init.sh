#!/bin/sh
# Runs as the first process of a site host, in that host's own UTS and mount namespaces:
# sets the host name, puts the host's site programs on PATH (/usr/local/bin, private to the
# host), then becomes the host's sshd.
# Usage: host-init.sh HOSTNAME BIN_DIR PROGRAM_LIST SSHD_CONFIG SSHD_LOG
set -eu
host_name="$1" bin="$2" programs="$3" config="$4" log="$5"
hostname "$host_name"
mount -t tmpfs -o mode=0755 site-host-bin /usr/local/bin
for p in $programs; do
  if [ -x "$bin/$p" ]; then ln -s "$bin/$p" "/usr/local/bin/$p"; fi
done
exec /usr/sbin/sshd -D -f "$config" -E "$log"
