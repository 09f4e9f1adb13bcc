# Shared by the site's vncserver and vncpasswd stand-ins (sourced, not run).
# A desktop <host>:<n> keeps its state in ~/.vnc: <host>:<n>.pid (the Xvnc process),
# <host>:<n>.passwd (the password Xvnc checks, rewritten for every one-time password) and
# <host>:<n>.log.

REAL_VNCPASSWD=/usr/bin/tigervncpasswd
VNC_HOST=${ORBEN_VNC_HOSTNAME:-$(uname -n)}
VNC_DIR=$HOME/.vnc

vnc_state() { printf '%s/%s:%s.%s' "$VNC_DIR" "$VNC_HOST" "$1" "$2"; }

# Eight decimal digits from the kernel's random source, without modulo bias.
vnc_new_otp() {
    local otp='' byte
    while [ ${#otp} -lt 8 ]; do
        for byte in $(od -An -tu1 -N16 /dev/urandom); do
            if [ "$byte" -lt 250 ] && [ ${#otp} -lt 8 ]; then otp+=$((byte % 10)); fi
        done
    done
    printf '%s' "$otp"
}

# Makes password the only one the desktop accepts. printf is a shell builtin, so the password
# never stands on a command line; the file is replaced in one step.
vnc_set_password() {
    local file=$1 password=$2 tmp
    tmp=$(mktemp "$file.XXXXXX")
    printf '%s\n' "$password" | "$REAL_VNCPASSWD" -f > "$tmp"
    mv -f "$tmp" "$file"
}

# A desktop named "host:n" keeps its files under that host name, whichever host asks about
# it (the site's session manager, for one); ":n" means this host. Fails for a host part
# that is not a plain host name.
vnc_select_host() {
    local host=${1%:*}
    [[ $1 == *:* ]] || return 1
    [ -z "$host" ] && return 0
    [[ $host =~ ^[A-Za-z0-9][A-Za-z0-9.-]*$ ]] || return 1
    VNC_HOST=$host
}

# The display number of "host:n" or ":n"; fails for anything else.
vnc_display_number() {
    local n=${1##*:}
    [[ $1 == *:* && $n =~ ^[0-9]{1,3}$ ]] || return 1
    printf '%s' "$((10#$n))"
}

# True while the pid file names a live Xvnc of display n.
vnc_running_pid() {
    local n=$1 pid
    pid=$(cat "$(vnc_state "$n" pid)" 2>/dev/null) || return 1
    [[ $pid =~ ^[0-9]+$ ]] || return 1
    tr '\0' ' ' < "/proc/$pid/cmdline" 2>/dev/null | grep -q "Xvnc :$n " || return 1
    printf '%s' "$pid"
}
