# The cloud side of the simulated site; sourced by run-site inside the namespace, as root,
# once the site's addresses are up (the controller's sshd on 192.168.101.200:22 is started
# by the site itself).
#   cloud_site_start BIN_DIR SOURCE_DIR LOG_DIR   start the cloud's services, wait for them
#   cloud_site_stop                               stop what cloud_site_start started
# Services: the dashboard on 192.168.101.200:80 and the identity endpoint on
# 192.168.101.182:5000 (one program), SPICE console endpoints on the compute node
# 192.168.101.7 at the ports of tests/site/cloud/servers.tsv, and the console proxy on
# 192.168.101.200:6082. The controller's console list /tmp/servers.txt is written from the
# same file. Connections to the consoles are recorded in /tmp/console_endpoint.record.

CLOUD_SITE_PIDS=()

# Waits (about 10 s at most) until host:port accepts a TCP connection.
_cloud_wait_port() {
  local i
  for i in $(seq 1 100); do
    if (exec 3<>"/dev/tcp/$1/$2") 2>/dev/null; then return 0; fi
    sleep 0.1
  done
  echo "cloud: nothing listens on $1:$2" >&2
  return 1
}

# The site's directory domain name from its installation settings.
_cloud_domain() {
  sed -n '/^\[cloud\]/,/^\[/{s/^ad_hostname *= *"\(.*\)".*/\1/p}' "$1/tests/site/installation.toml"
}

cloud_site_start() {
  local bin="$1" src="$2" logs="$3" data="$2/tests/site/cloud" domain
  domain="$(_cloud_domain "$src")"
  [ -n "$domain" ] || { echo "cloud: no cloud.ad_hostname in the site's installation settings" >&2; return 1; }
  mkdir -p "$logs"

  # The console list: "node,instance ID,port field" for every instance with a console.
  awk -F'\t' '!/^#/ && NF == 9 && $8 != "-" && $9 != "-" { print $8 "," $2 ",spice:0.0.0.0:" $9 }' \
    "$data/servers.tsv" > /tmp/servers.txt
  chmod 644 /tmp/servers.txt

  "$bin/dashboard" --dashboard 192.168.101.200:80 --identity 192.168.101.182:5000 \
    --data "$data" --domain "$domain" >>"$logs/dashboard.log" 2>&1 &
  CLOUD_SITE_PIDS+=($!)

  local listen=(--listen 192.168.101.200:6082) port
  for port in $(awk -F'\t' '!/^#/ && NF == 9 && $8 != "-" && $9 != "-" { print $9 }' "$data/servers.tsv" | sort -u); do
    listen+=(--listen "192.168.101.7:$port")
  done
  : > /tmp/console_endpoint.record
  chmod 644 /tmp/console_endpoint.record
  "$bin/console_endpoint" --record /tmp/console_endpoint.record "${listen[@]}" \
    >>"$logs/console_endpoint.log" 2>&1 &
  CLOUD_SITE_PIDS+=($!)

  _cloud_wait_port 192.168.101.200 80 && _cloud_wait_port 192.168.101.182 5000 \
    && _cloud_wait_port 192.168.101.200 6082 && _cloud_wait_port 192.168.101.7 5901
}

cloud_site_stop() {
  local pid
  for pid in "${CLOUD_SITE_PIDS[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${CLOUD_SITE_PIDS[@]}"; do wait "$pid" 2>/dev/null; done
  CLOUD_SITE_PIDS=()
}
