#!/bin/bash
# Runs a site program in a mount namespace of its own (made by the caller with unshare
# --mount) where /home holds the homes of one cluster, as a service of that cluster sees them.
# Usage: unshare --mount -- with-homes.sh HOMES CMD [ARGS...]
set -eu
mount --bind "$1" /home
shift
exec "$@"
