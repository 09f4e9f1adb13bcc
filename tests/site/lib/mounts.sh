# The site's network (its addresses on loopback, a namespace of its own per login host) and
# its private file system view: a private copy of /etc, empty tmpfs on /home, /tmp and /run.

PRIV="$RUN_DIR/private"

WORKSTATION_ADDRESS=10.50.0.2

site_network() {
  ip link set lo up
  local address
  while read -r address; do
    ip addr add "$address/32" dev lo
  done < <(site_table "$SITE_SRC/etc/addresses")
  local name host own
  while read -r name address host own _; do
    if [ "$own" = yes ]; then site_host_network "$name" "$address"; fi
  done < <(site_table "$SITE_SRC/etc/hosts.table")
  site_cloud_network
}

# The cloud's own namespace: every address of etc/cloud-addresses on its loopback, a veth pair
# to the site network. The site network forwards between the login hosts and the cloud and
# answers ARP for what lies behind it, so a login host reaches the controller and the compute
# nodes through its default route.
site_cloud_network() {
  ip netns add cloud
  ip link add veth-cloud type veth peer name eth0 netns cloud
  ip link set veth-cloud up
  ip -n cloud link set lo up
  ip -n cloud link set eth0 up
  ip -n cloud route add default dev eth0
  local address
  while read -r address; do
    ip -n cloud addr add "$address/32" dev lo
    ip route add "$address/32" dev veth-cloud src "$WORKSTATION_ADDRESS"
  done < <(site_table "$SITE_SRC/etc/cloud-addresses")
  sysctl -qw net.ipv4.ip_forward=1 net.ipv4.conf.all.proxy_arp=1
}

# A login host's own network namespace: loopback plus eth0 holding its address, a veth
# pair to the site network, default route back to it. The site network side needs no
# address of its own: it answers ARP for every site address it holds.
site_host_network() {
  local name="$1" address="$2"
  ip netns add "$name"
  ip link add "veth-$name" type veth peer name eth0 netns "$name"
  ip link set "veth-$name" up
  ip route add "$address/32" dev "veth-$name" src "$WORKSTATION_ADDRESS"
  ip -n "$name" link set lo up
  ip -n "$name" addr add "$address/32" dev eth0
  ip -n "$name" link set eth0 up
  ip -n "$name" route add default dev eth0
}

# Paths under /tmp, /home or /run that must stay visible after those are covered: the source
# tree, the build tree, the state directory, the working directory, the command's directory,
# the directories given with --share, and with --display the runtime directory (Wayland
# socket, session bus).
site_paths_to_keep() {
  local cmd="$1" p
  local candidates=("$ORBEN_SITE_REPO" "$BIN" "$(dirname "$RUN_DIR")" "$PWD")
  while IFS= read -r p; do
    if [ -n "$p" ]; then candidates+=("$p"); fi
  done <<<"${ORBEN_SITE_SHARED:-}"
  if [[ "$cmd" == */* ]]; then candidates+=("$(cd "$(dirname "$cmd")" && pwd)"); fi
  if [ "$ORBEN_SITE_DISPLAY" = 1 ]; then
    if [ -n "${XDG_RUNTIME_DIR:-}" ] && [ -d "$XDG_RUNTIME_DIR" ]; then candidates+=("$XDG_RUNTIME_DIR"); fi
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

# With --display only the socket of the user's display ($DISPLAY = :N) comes into the
# private /tmp/.X11-unix, so X servers started inside the site (Xvnc) create theirs in the
# private directory, never in the host's.
X11_SOCKET=""
site_save_x11_socket() {
  [ "$ORBEN_SITE_DISPLAY" = 1 ] || return 0
  local n="${DISPLAY:-}"
  n="${n#:}"
  n="${n%%.*}"
  if [[ "${DISPLAY:-}" == :* ]] && [ -S "/tmp/.X11-unix/X$n" ]; then
    mkdir -p "$PRIV/host-x11"
    mount --bind /tmp/.X11-unix "$PRIV/host-x11"
    X11_SOCKET="X$n"
  else
    site_log "--display: no local X11 socket for DISPLAY='${DISPLAY:-}'; only the runtime directory is kept"
  fi
}

site_restore_x11_socket() {
  [ -n "$X11_SOCKET" ] || return 0
  mkdir -p /tmp/.X11-unix
  chmod 1777 /tmp/.X11-unix
  touch "/tmp/.X11-unix/$X11_SOCKET"
  mount --bind "$PRIV/host-x11/$X11_SOCKET" "/tmp/.X11-unix/$X11_SOCKET"
}

site_mounts() {
  mkdir -p "$PRIV"
  mount -t tmpfs -o mode=0700,size=256m site-private "$PRIV"
  cp -a /etc "$PRIV/etc"
  site_copy_xauthority
  site_save_x11_socket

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
  mkdir -p /run/sshd /run/lock /run/netns
  # sysfs shows the network namespace of whoever mounted it: mount one for this namespace.
  mount -t sysfs site-sys /sys 2>/dev/null || site_log "could not mount a private /sys; /sys/class/net shows the host's"
  chmod 0755 /run/sshd

  local i
  for i in "${!keep[@]}"; do
    mkdir -p "${keep[$i]}"
    # --no-canonicalize: the fd link must be followed by the kernel, not resolved by name.
    mount --no-canonicalize --rbind "/proc/self/fd/${fds[$i]}" "${keep[$i]}"
    exec {fds[$i]}<&-
  done
  site_restore_x11_socket

  site_patch_etc
}

# Host names of the site hosts resolve through the private /etc/hosts, so that `hostname -i`
# on a login host prints its own address.
site_patch_etc() {
  local name address host
  {
    echo "# simulated site hosts"
    while read -r name address host _; do
      echo "$address $host"
    done < <(site_table "$SITE_SRC/etc/hosts.table")
  } >>/etc/hosts
  install -m 0644 "$SITE_SRC/etc/pam.d/sshd" /etc/pam.d/sshd
  rm -f /etc/nologin
}

# When the state directory lies under /tmp, /home or /run, binding it back copies the
# private tmpfs, and the original stays mounted beneath the covering tmpfs, where it keeps
# the directory busy. Uncover first (the namespace is going away), then unmount every layer.
site_unmount_private() {
  local m i
  for m in /tmp /home /run; do umount -l "$m" 2>/dev/null || true; done
  for i in 1 2 3 4 5 6 7 8; do
    mountpoint -q "$PRIV" 2>/dev/null || break
    umount -l "$PRIV" 2>/dev/null || break
  done
}
