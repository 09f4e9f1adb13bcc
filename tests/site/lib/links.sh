# The delayed links of run-site --delayed-links (etc/delayed-links): packet-level lines to a
# login host, each a delay_line program holding every IP packet for a fixed time each way
# between a TUN device in the site network and one in the host's own network namespace, and
# relays (delay_relay) at the same round trips to compare them with. The 10 ms relay at
# 10.1.20.11 is always there (programs.sh).
#
# A line carries jumbo frames: at 1500 bytes the program's packet rate (about 240 MiB/s
# here) would be close to what SSH moves over it, so the line itself would shape the
# figures; at 9000 it passes about 900 MiB/s undelayed.

LINE_MTU=9000

site_links_enabled() { [ "${ORBEN_SITE_DELAYED_LINKS:-0}" = 1 ]; }

# The login host address of HOST (etc/hosts.table).
site_host_address() {
  local name address _
  while read -r name address _; do
    if [ "$name" = "$1" ]; then echo "$address"; return 0; fi
  done < <(site_table "$SITE_SRC/etc/hosts.table")
  return 1
}

# Addresses an sshd host listens on besides its own: the lines that end on it.
site_link_listen_addresses() {
  site_links_enabled || return 0
  local kind address host _
  while read -r kind address host _; do
    if [ "$kind" = line ] && [ "$host" = "$1" ]; then echo "$address"; fi
  done < <(site_table "$SITE_SRC/etc/delayed-links")
}

# site_line ADDRESS HOST DELAY_MS DEV_SITE DEV_HOST: starts the line and gives its far end
# ADDRESS in HOST's namespace. Replies from ADDRESS go back over the line (a routing rule on
# that source), everything else of the host keeps its direct path.
site_line() {
  local address="$1" host="$2" delay="$3" dev_site="$4" dev_host="$5"
  local exe="$BIN/delay_line" log="$RUN_DIR/delay_line-$address.log"
  [ -x "$exe" ] || site_fail "--delayed-links: delay_line is not built in $BIN"
  : >"$log"
  site_start "delay_line-$address" - "$log" "$exe" --tun-a "$dev_site" --tun-b "$dev_host" --delay-ms "$delay"
  local deadline=$((SECONDS + 10))
  until ip link show "$dev_host" >/dev/null 2>&1 && ip link show "$dev_site" >/dev/null 2>&1; do
    if [ "$SECONDS" -ge "$deadline" ]; then
      tail -n 20 "$log" >&2
      site_fail "delay_line for $address did not make its devices"
    fi
    sleep 0.05
  done
  # The program keeps its open device when the device moves to the host's namespace.
  ip link set "$dev_host" netns "$host"
  ip link set "$dev_site" mtu "$LINE_MTU" up
  ip route add "$address/32" dev "$dev_site" src "$WORKSTATION_ADDRESS"
  ip -n "$host" addr add "$address/32" dev "$dev_host"
  ip -n "$host" link set "$dev_host" mtu "$LINE_MTU" up
  local table="${address##*.}"
  table=$((1000 + table))
  ip -n "$host" route add default dev "$dev_host" table "$table"
  ip -n "$host" rule add from "$address" lookup "$table"
}

# site_link_relay ADDRESS HOST DELAY_MS: a delay_relay on ADDRESS:22 in front of HOST's sshd.
site_link_relay() {
  local address="$1" host="$2" delay="$3" target
  target="$(site_host_address "$host")" || site_fail "etc/delayed-links: unknown host $host"
  ip addr add "$address/32" dev lo
  site_program delay_relay - tcp "$address" 22 "delay_relay-$address" \
    --listen "$address:22" --target "$target:22" --delay-ms "$delay"
}

# After site_network (the host namespaces exist), before site_sshd_all (sshd binds the lines'
# addresses).
site_delayed_links() {
  site_links_enabled || return 0
  local kind address host delay dev_site dev_host
  while read -r kind address host delay dev_site dev_host; do
    case "$kind" in
      line) site_line "$address" "$host" "$delay" "$dev_site" "$dev_host" ;;
      relay) site_link_relay "$address" "$host" "$delay" ;;
      *) site_fail "etc/delayed-links: unknown kind $kind" ;;
    esac
  done < <(site_table "$SITE_SRC/etc/delayed-links")
}
