#!/bin/bash
# One instance console of the simulated cloud: a diskless QEMU guest (software emulation)
# with a QXL card and a real SPICE server on ADDRESS:PORT, showing its firmware's screen.
# The SPICE server's own reports (QMP events) are kept in two forms:
#   STATE/console-PORT.qmp   every QMP message as QEMU sent it
#   RECORD                   one line per SPICE connection and per channel:
#       connect ADDRESS:PORT from HOST:PORT
#       channel main|display|inputs|cursor|... ADDRESS:PORT from HOST:PORT
# Usage: console-guest.sh NAME ADDRESS PORT STATE RECORD
set -euo pipefail
name=$1 address=$2 port=$3 state=$4 record=$5
qmp="$state/console-$port"
rm -f "$qmp.in" "$qmp.out"
mkfifo -m 0600 "$qmp.in" "$qmp.out"

# SPICE channel types (spice-protocol's enum SpiceChannelType).
channel_name() {
  case $1 in
    1) echo main ;; 2) echo display ;; 3) echo inputs ;; 4) echo cursor ;; 5) echo playback ;;
    6) echo record ;; 9) echo usbredir ;; 10) echo port ;; 11) echo webdav ;; *) echo "type-$1" ;;
  esac
}

# The value of a JSON member in one QMP line: string or number, whichever it is.
member() { sed -n "s/.*\"$1\": \"\{0,1\}\([^\",}]*\).*/\1/p" <<<"$2"; }

# The client's address in an event line: the "client" object comes after "server".
client_of() {
  local client=${1#*\"client\": }
  echo "$(member host "$client"):$(member port "$client")"
}

record_events() {
  local line
  while IFS= read -r line; do
    printf '%s\n' "$line" >>"$qmp.qmp"
    case $line in
      *'"event": "SPICE_CONNECTED"'*)
        echo "connect $address:$port from $(client_of "$line")" >>"$record" ;;
      *'"event": "SPICE_INITIALIZED"'*)
        echo "channel $(channel_name "$(member channel-type "$line")") $address:$port from $(client_of "$line")" >>"$record" ;;
    esac
  done <"$qmp.out"
}
record_events &
# QMP sends events once capabilities are negotiated. Opened read-write, the pipe neither
# blocks here nor needs a writer process of its own: the request waits in it for QEMU.
exec 3<>"$qmp.in"
echo '{"execute": "qmp_capabilities"}' >&3

# Commas in QEMU option values are doubled.
exec qemu-system-x86_64 -machine pc,accel=tcg -cpu qemu64 -m 16 -nodefaults -no-user-config \
  -name "guest=${name//,/,,}" -vga qxl -display none -boot menu=off \
  -spice "addr=$address,port=$port,disable-ticketing=on" \
  -chardev "pipe,id=qmp,path=$qmp" -mon chardev=qmp,mode=control
