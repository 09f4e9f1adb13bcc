# The site's network (every address on loopback) and its private file system view:
# a private copy of /etc, empty tmpfs on /home, /tmp and /run.

PRIV="$RUN_DIR/private"

site_network() {
  ip link set lo up
  local address
  while read -r address; do
    ip addr add "$address/32" dev lo
  done < <(site_table "$SITE_SRC/etc/addresses")
}

# Paths under /tmp, /home or /run that must stay visible after those are covered: the source
# tree, the build tree, the state directory, the working directory, the command's directory,
# and with --display the X11 socket directory and the runtime directory.
site_paths_to_keep() {
  local cmd="$1" p
  local candidates=("$ORBEN_SITE_REPO" "$BIN" "$(dirname "$RUN_DIR")" "$PWD")
  if [[ "$cmd" == */* ]]; then candidates+=("$(cd "$(dirname "$cmd")" && pwd)"); fi
  if [ "$ORBEN_SITE_DISPLAY" = 1 ]; then
    [ -d /tmp/.X11-unix ] && candidates+=(/tmp/.X11-unix)
    [ -n "${XDG_RUNTIME_DIR:-}" ] && [ -d "$XDG_RUNTIME_DIR" ] && candidates+=("$XDG_RUNTIME_DIR")
  fi
  for p in "${candidates[@]}"; do
    case "$p" in /tmp|/tmp/*|/home|/home/*|/run|/run/*) echo "$p" ;; esac
  done | sort -u
}

site_copy_xauthority() {
  [ "$ORBEN_SITE_DISPLAY" = 1 ] || return 0
  local src="${XAUTHORITY:-$HOME/.Xauthority}"
  if [ -f "$src" ]; then
    install -m 0600 "$src" "$PRIV/Xauthority"
  fi
}

site_mounts() {
  mkdir -p "$PRIV"
  mount -t tmpfs -o mode=0700,size=256m site-private "$PRIV"
  cp -a /etc "$PRIV/etc"
  site_copy_xauthority

  # Keep a handle on every path that the tmpfs mounts would hide, then bind it back.
  local keep=() fds=() p fd
  while read -r p; do
    [ -n "$p" ] || continue
    exec {fd}<"$p"
    keep+=("$p")
    fds+=("$fd")
  done < <(site_paths_to_keep "$1")

  mount --bind "$PRIV/etc" /etc
  mount -t tmpfs -o mode=1777 site-tmp /tmp
  mount -t tmpfs -o mode=0755 site-home /home
  mount -t tmpfs -o mode=0755 site-run /run
  mkdir -p /run/sshd /run/lock
  chmod 0755 /run/sshd

  local i
  for i in "${!keep[@]}"; do
    mkdir -p "${keep[$i]}"
    mount --rbind "/proc/self/fd/${fds[$i]}" "${keep[$i]}"
    exec {fds[$i]}<&-
  done

  site_patch_etc
}

# Host names of the site hosts resolve through the private /etc/hosts, so that `hostname -i`
# on a login host prints its own address.
site_patch_etc() {
  local name address host
  {
    echo "# simulated site hosts"
    while read -r name address host; do
      echo "$address $host"
    done < <(site_table "$SITE_SRC/etc/hosts.table")
  } >>/etc/hosts
  install -m 0644 "$SITE_SRC/etc/pam.d/sshd" /etc/pam.d/sshd
  rm -f /etc/nologin
}

site_unmount_private() {
  umount -l "$PRIV" 2>/dev/null || true
}
