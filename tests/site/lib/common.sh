# Shared helpers of the site scripts: messages, the list of started processes, waiting for
# services and the teardown.

STARTED_PIDS=()
STARTED_NAMES=()
# "PROTO NETNS ADDRESS PORT NAME LOG" per service to wait for: PROTO tcp or udp, NETNS a
# login host's network namespace or "-" for the site network.
WAIT_FOR=()
CMD_STATUS=1

site_log() { echo "run-site: $*" >&2; }

site_fail() {
  site_log "ERROR: $*"
  exit 1
}

# Table files: skip comments and blank lines.
site_table() { grep -v -e '^[[:space:]]*#' -e '^[[:space:]]*$' "$1"; }

# in_netns NETNS CMD...: runs CMD in a login host's network namespace ("-": right here).
in_netns() {
  local ns="$1"
  shift
  if [ "$ns" = - ]; then "$@"; else ip netns exec "$ns" "$@"; fi
}

# site_start NAME NETNS LOG CMD [ARGS...]: starts a background service, records its pid.
site_start() {
  local name="$1" ns="$2" log="$3"
  shift 3
  # Started directly (no subshell in between), so that the recorded pid is the service's.
  if [ "$ns" = - ]; then
    "$@" >>"$log" 2>&1 </dev/null &
  else
    ip netns exec "$ns" "$@" >>"$log" 2>&1 </dev/null &
  fi
  STARTED_PIDS+=("$!")
  STARTED_NAMES+=("$name")
}

# True when something listens on ADDRESS:PORT with the given protocol.
site_listening() {
  local proto="$1" ns="$2" address="$3" port="$4"
  local flags=-Hltn
  [ "$proto" = tcp ] || flags=-Hlun
  in_netns "$ns" ss "$flags" "src $address:$port" 2>/dev/null | grep -q .
}

site_wait_all() {
  local deadline=$((SECONDS + ${ORBEN_SITE_START_TIMEOUT:-30}))
  local entry proto ns address port name log
  for entry in "${WAIT_FOR[@]}"; do
    read -r proto ns address port name log <<<"$entry"
    until site_listening "$proto" "$ns" "$address" "$port"; do
      if [ "$SECONDS" -ge "$deadline" ]; then
        site_log "$name did not start listening on $proto $address:$port; its log ($log):"
        tail -n 40 "$log" >&2 2>/dev/null || true
        site_fail "the site did not come up"
      fi
      sleep 0.05
    done
  done
}

# Without a PID namespace, processes the services forked (sshd sessions, desktops) would
# outlive the site: end every process in the site's network namespaces but this shell and
# its parent.
site_kill_leftovers() {
  local ours=() ns p pid o killed=()
  ours+=("$(readlink /proc/$$/ns/net)")
  for ns in /run/netns/*; do
    [ -e "$ns" ] || continue
    pid="$(ip netns pids "${ns##*/}" 2>/dev/null | head -n 1)" || true
    if [ -n "$pid" ]; then ours+=("$(readlink "/proc/$pid/ns/net" 2>/dev/null)"); fi
  done
  for p in /proc/[0-9]*; do
    pid="${p#/proc/}"
    # This shell and unshare, its parent, are in the namespace too.
    if [ "$pid" = "$$" ] || [ "$pid" = "$PPID" ]; then continue; fi
    ns="$(readlink "$p/ns/net" 2>/dev/null)" || continue
    for o in "${ours[@]}"; do
      if [ "$ns" = "$o" ]; then kill -KILL "$pid" 2>/dev/null && killed+=("$pid"); fi
    done
  done
  # A killed process is gone only once the kernel has torn it down; the caller's next look at
  # the process table must not find it (a zombie has no command line).
  local deadline=$((SECONDS + 3))
  for pid in "${killed[@]}"; do
    while [ -n "$(tr -d '\0' 2>/dev/null <"/proc/$pid/cmdline")" ] && [ "$SECONDS" -lt "$deadline" ]; do sleep 0.02; done
  done
}

site_teardown() {
  local status=$?
  # Teardown must run to its end whatever fails on the way.
  set +e
  [ "$CMD_STATUS" -ne 0 ] || status=0
  local pid i
  # A host with a PID namespace of its own is switched off: unshare ignores TERM, and killing
  # it takes every process of that host with it (--kill-child). The shell's notes on jobs ended
  # by a signal are noise here.
  {
    for i in "${!STARTED_PIDS[@]}"; do
      case "${STARTED_NAMES[$i]}:${ORBEN_SITE_PIDNS:-0}" in
        sshd-*:1) kill -KILL "${STARTED_PIDS[$i]}" || true ;;
        *) kill -TERM "${STARTED_PIDS[$i]}" || true ;;
      esac
    done
    local deadline=$((SECONDS + 1))
    for pid in "${STARTED_PIDS[@]}"; do
      while kill -0 "$pid" && [ "$SECONDS" -lt "$deadline" ]; do sleep 0.05; done
      kill -KILL "$pid" || true
    done
    # Only the services: as the PID namespace's first process this shell also inherits orphans.
    wait "${STARTED_PIDS[@]}"
  } 2>/dev/null
  site_kill_leftovers
  site_unmount_private
  if [ "$status" -eq 0 ] && [ "${ORBEN_SITE_KEEP:-0}" != 1 ]; then
    rm -rf "$RUN_DIR"
  else
    site_log "site state and logs kept in $RUN_DIR"
  fi
  exit "$status"
}
