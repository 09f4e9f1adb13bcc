# The cloud side of the simulated site, for run-site's inside.sh (sourced after common.sh and
# programs.sh; site_cloud_all is called after site_mounts, before site_wait_all). The
# controller's sshd (192.168.101.200:22) is one of the site's sshd hosts.
#
# site_cloud_all starts:
#   dashboard         the dashboard on 192.168.101.200:80 and the identity endpoint on
#                     192.168.101.182:5000 (one program; both check passwords against the
#                     site's accounts in the private /etc/shadow)
#   console guests    a diskless QEMU guest with a real SPICE server (lib/console-guest.sh)
#                     on the compute node 192.168.101.7 at each console port of
#                     tests/site/cloud/servers.tsv
#   console_endpoint  the console proxy on 192.168.101.200:6082
#                     (both record connections in /tmp/console_endpoint.record; the guests
#                     also record each SPICE channel a client opens)
# and writes the controller's console list /tmp/servers.txt from servers.tsv.
# site_cloud_path (called right after site_mounts) puts the openstack stand-in
# (tests/site/bin/openstack) on the search path of the site's hosts.

# The site's directory domain name from its installation settings.
_cloud_domain() {
  sed -n '/^\[cloud\]/,/^\[/{s/^ad_hostname *= *"\(.*\)".*/\1/p}' "$SITE_SRC/installation.toml"
}

# Fields of servers.tsv for every instance that has a console: node, ID, console port.
_cloud_consoles() {
  awk -F'\t' '!/^#/ && NF == 9 && $8 != "-" && $9 != "-" { print $8 "\t" $2 "\t" $9 }' \
    "$SITE_SRC/cloud/servers.tsv"
}

# The cluster and cloud stand-ins (openstack, vncserver, vncpasswd) on the search path of
# every site host; called before the hosts start, since each takes a copy of the mount
# table then. /usr/local/bin (which the default PATH of ssh sessions holds, ahead of
# /usr/bin) is replaced, inside the namespace only, by a directory with the stand-ins
# beside links to what the real /usr/local/bin holds.
site_cloud_path() {
  local top=/run/orben-cloud f
  mkdir -p "$top/original" "$top/bin"
  chmod 0755 "$top" "$top/bin"
  mount --bind /usr/local/bin "$top/original"
  for f in "$top/original"/*; do
    [ -e "$f" ] && ln -s "$f" "$top/bin/${f##*/}"
  done
  for f in openstack vncserver vncpasswd; do
    ln -sf "$SITE_SRC/bin/$f" "$top/bin/$f"
  done
  mount --bind "$top/bin" /usr/local/bin
}

site_cloud_all() {
  local domain
  domain="$(_cloud_domain)"
  [ -n "$domain" ] || site_fail "no cloud.ad_hostname in $SITE_SRC/installation.toml"

  # The console list on the controller: "node,instance ID,port field".
  _cloud_consoles | awk -F'\t' '{ print $1 "," $2 ",spice:0.0.0.0:" $3 }' >/tmp/servers.txt
  chmod 0644 /tmp/servers.txt

  site_program dashboard cloud tcp 192.168.101.200 80 dashboard \
    --dashboard 192.168.101.200:80 --identity 192.168.101.182:5000 \
    --data "$SITE_SRC/cloud" --domain "$domain"
  if [ -x "$BIN/dashboard" ] && ! site_skipped dashboard; then
    WAIT_FOR+=("tcp cloud 192.168.101.182 5000 dashboard $RUN_DIR/dashboard.log")
  fi

  : >/tmp/console_endpoint.record
  chmod 0644 /tmp/console_endpoint.record
  site_program console_endpoint cloud tcp 192.168.101.200 6082 console_endpoint \
    --record /tmp/console_endpoint.record --listen 192.168.101.200:6082
  site_console_guests
}

# Fields of servers.tsv for every instance that has a console: node, name, console port.
_cloud_console_guests() {
  awk -F'\t' '!/^#/ && NF == 9 && $8 != "-" && $9 != "-" { print $8 "\t" $3 "\t" $9 }' \
    "$SITE_SRC/cloud/servers.tsv"
}

# A QEMU guest with a SPICE server behind every console of the console list, on its compute
# node's address (192.168.101.<node>). They start while the rest of the site does; CMD runs
# once every one listens.
site_console_guests() {
  if site_skipped console_guests; then
    site_log "console guests skipped (ORBEN_SITE_SKIP)"
    return 0
  fi
  if ! command -v qemu-system-x86_64 >/dev/null 2>&1; then
    site_log "qemu-system-x86_64 is missing (run scripts/setup): the instance consoles are not started"
    return 0
  fi
  local node name port address
  while IFS=$'\t' read -r node name port; do
    address="192.168.101.$node"
    site_start "console-$port" cloud "$RUN_DIR/console-$port.log" \
      /bin/bash "$SITE_SRC/lib/console-guest.sh" "$name" "$address" "$port" "$RUN_DIR" /tmp/console_endpoint.record
    WAIT_FOR+=("tcp cloud $address $port console-$port $RUN_DIR/console-$port.log")
  done < <(_cloud_console_guests)
}
