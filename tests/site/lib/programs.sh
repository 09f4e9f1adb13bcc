# The site programs from --bin, each started only if it has been built; ORBEN_SITE_SKIP
# (blank-separated program names) leaves chosen ones out.

site_skipped() {
  local p
  for p in ${ORBEN_SITE_SKIP:-}; do if [ "$p" = "$1" ]; then return 0; fi; done
  return 1
}

# site_program NAME NETNS PROTO ADDRESS PORT LOGNAME [ARGS...]: starts BIN/NAME ARGS in the
# network namespace NETNS ("-": the site network) if it has been built, and waits for PROTO
# ADDRESS:PORT there before CMD runs. With SITE_PROGRAM_HOMES=DIR the program sees DIR as /home.
site_program() {
  local name="$1" ns="$2" proto="$3" address="$4" port="$5" logname="$6"
  shift 6
  local exe="$BIN/$name"
  if [ ! -x "$exe" ]; then
    site_log "$name is not built in $BIN; not started"
    return 0
  fi
  if site_skipped "$name"; then
    site_log "$name skipped (ORBEN_SITE_SKIP)"
    return 0
  fi
  local log="$RUN_DIR/$logname.log"
  : >"$log"
  if [ -n "${SITE_PROGRAM_HOMES:-}" ]; then
    site_start "$logname" "$ns" "$log" unshare --mount -- /bin/bash "$SITE_SRC/lib/with-homes.sh" "$SITE_PROGRAM_HOMES" "$exe" "$@"
  else
    site_start "$logname" "$ns" "$log" "$exe" "$@"
  fi
  WAIT_FOR+=("$proto $ns $address $port $logname $log")
}

site_programs_all() {
  local inst="$SITE_SRC/installation.toml"
  local control="$RUN_DIR/control"
  mkdir -p "$control"
  site_https_certificate

  site_program ntp_responder - udp 10.99.0.123 123 ntp_responder \
    --address 10.99.0.123 --port 123 --control "$control" --log "$RUN_DIR/ntp_responder.log"
  site_program http_endpoints - tcp 10.99.0.90 80 http_endpoints \
    --echo-page 10.99.0.80:80 --echo-https 10.99.0.81:443 --echo-plain 10.99.0.82:80 \
    --update 10.99.0.90:80 --seen-address "$WORKSTATION_ADDRESS" --cert "$RUN_DIR/https/cert.pem" --key "$RUN_DIR/https/key.pem" \
    --control "$control" --log "$RUN_DIR/http_endpoints.log"
  if [ -x "$BIN/http_endpoints" ] && ! site_skipped http_endpoints; then
    WAIT_FOR+=("tcp - 10.99.0.80 80 http_endpoints $RUN_DIR/http_endpoints.log")
    WAIT_FOR+=("tcp - 10.99.0.81 443 http_endpoints $RUN_DIR/http_endpoints.log")
    WAIT_FOR+=("tcp - 10.99.0.82 80 http_endpoints $RUN_DIR/http_endpoints.log")
  fi
  # 5 ms each way in front of the Pallix login host: a 10 ms round trip for benchmarks.
  site_program delay_relay - tcp 10.1.20.11 22 delay_relay-10.1.20.11 \
    --listen 10.1.20.11:22 --target 10.1.20.10:22 --delay-ms 5

  local key="$SITE_SRC/keys/emulated.key" name address host own
  while read -r name address host own _; do
    [ "$own" = yes ] || continue
    site_program packet_listener "$name" udp "$address" 62201 "packet_listener-$address" \
      --address "$address" --port 62201 --installation "$inst" --key "$key" \
      --log "$RUN_DIR/packet_listener-$address.log"
    # The verdict lines are in the log; some tests read them under this name.
    ln -sf "packet_listener-$address.log" "$RUN_DIR/packet_listener-$address.verdicts"
  done < <(site_table "$SITE_SRC/etc/hosts.table")

  mkdir -p "$RUN_DIR/session_manager-pallix" "$RUN_DIR/session_manager-zorvin"
  site_program session_manager_service - tcp 10.1.20.151 20001 session_manager-10.1.20.151 \
    --address 10.1.20.151 --port 20001 --installation "$inst" --system pallix \
    --state "$RUN_DIR/session_manager-pallix" --log "$RUN_DIR/session_manager-10.1.20.151.log"
  # The Zorvin service installs desktop passwords in the homes of Zorvin's users.
  SITE_PROGRAM_HOMES="$(site_homes_dir zorvin)" site_program session_manager_service - tcp 10.168.160.21 20001 session_manager-10.168.160.21 \
    --address 10.168.160.21 --port 20001 --installation "$inst" --system zorvin \
    --state "$RUN_DIR/session_manager-zorvin" --log "$RUN_DIR/session_manager-10.168.160.21.log"
}

# A self-signed certificate for the HTTPS address-echo host, made fresh for every run. The
# private copy of the system trust store and /etc/orben-site/https-ca.pem hold it, so a
# client inside the site verifies the endpoint as it would a real one.
site_https_certificate() {
  local dir="$RUN_DIR/https"
  mkdir -p "$dir"
  chmod 0700 "$dir"
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
    -subj "/CN=10.99.0.81" -addext "subjectAltName=IP:10.99.0.81" \
    -keyout "$dir/key.pem" -out "$dir/cert.pem" 2>/dev/null \
    || site_fail "could not make the HTTPS certificate (is openssl installed?)"
  mkdir -p /etc/orben-site
  install -m 0644 "$dir/cert.pem" /etc/orben-site/https-ca.pem
  if [ -f /etc/ssl/certs/ca-certificates.crt ]; then
    cat "$dir/cert.pem" >>/etc/ssl/certs/ca-certificates.crt
  fi
}
