# One OpenSSH sshd per site host (tests/site/etc/hosts.table), each with its own host keys,
# configuration, log and host name (its own UTS namespace). Each host is a machine of its own to
# its users: its own mount namespace (the homes of its group in hosts.table) and, where run-site
# could make PID namespaces, its own processes (`ps` there lists that host's sessions only).

HOST_NS_ARGS=(--uts --mount)
if [ "${ORBEN_SITE_PIDNS:-0}" = 1 ]; then HOST_NS_ARGS+=(--pid --fork --kill-child --mount-proc); fi

site_sshd_host() {
  local name="$1" address="$2" host="$3" own="$4" homes="$5"
  local ns=-
  case "$own" in yes) ns="$name" ;; cloud) ns=cloud ;; esac
  local dir="$RUN_DIR/hosts/$name"
  mkdir -p "$dir"
  chmod 0700 "$dir"
  ssh-keygen -q -t ed25519 -N '' -C "$host" -f "$dir/ssh_host_ed25519_key"
  ssh-keygen -q -t ecdsa -b 256 -N '' -C "$host" -f "$dir/ssh_host_ecdsa_key"
  # Template placeholders are plain words; escape what sed would read in the replacement.
  local esc_dir esc_addr
  esc_dir="$(printf '%s' "$dir" | sed 's/[&|\\]/\\&/g')"
  esc_addr="$(printf '%s' "$address" | sed 's/[&|\\]/\\&/g')"
  sed -e "s|@ADDRESS@|$esc_addr|g" -e "s|@HOSTDIR@|$esc_dir|g" -e "s|@NAME@|$name|g" \
    "$SITE_SRC/etc/sshd_config.in" >"$dir/sshd_config"
  # A login host's own loopback: forwards to 127.0.0.1:22 there reach this sshd.
  [ "$ns" = - ] || echo "ListenAddress 127.0.0.1:22" >>"$dir/sshd_config"
  # The far ends of the delayed lines to this host (run-site --delayed-links).
  local extra
  for extra in $(site_link_listen_addresses "$name"); do
    echo "ListenAddress $extra:22" >>"$dir/sshd_config"
  done
  /usr/sbin/sshd -t -f "$dir/sshd_config" || site_fail "sshd configuration of $name is invalid"

  local key
  for key in "$dir"/ssh_host_ed25519_key.pub "$dir"/ssh_host_ecdsa_key.pub; do
    echo "$address $(cut -d' ' -f1,2 "$key")" >>"$RUN_DIR/known_hosts"
  done

  local log="$RUN_DIR/sshd-$name.log"
  : >"$log"
  site_start "sshd-$name" "$ns" "$log" unshare "${HOST_NS_ARGS[@]}" -- \
    /bin/bash "$SITE_SRC/lib/host-init.sh" "$host" "$dir/sshd_config" "$log" "$(site_homes_dir "$homes")"
  WAIT_FOR+=("tcp $ns $address 22 sshd-$name $log")
}

site_sshd_all() {
  : >"$RUN_DIR/known_hosts"
  local name address host own
  while read -r name address host own homes; do
    site_sshd_host "$name" "$address" "$host" "$own" "$homes"
  done < <(site_table "$SITE_SRC/etc/hosts.table")
  chmod 0644 "$RUN_DIR/known_hosts"
}
