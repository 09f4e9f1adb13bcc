# Test accounts (tests/site/etc/accounts) in the private /etc, homes on the private /home,
# and the private home of the client that CMD runs as.

site_accounts() {
  local name password state
  while IFS=: read -r name password state; do
    useradd --create-home --shell /bin/bash --user-group "$name"
    # chpasswd reads the password from standard input: it never stands on a command line.
    printf '%s:%s\n' "$name" "$password" | chpasswd
    if [ "$state" = expired ]; then
      chage -d 0 "$name"
    fi
  done < <(site_table "$SITE_SRC/etc/accounts")
}

# The client's own HOME: private ~/.ssh/known_hosts and settings store for every run.
site_client_home() {
  CLIENT_HOME="$RUN_DIR/client-home"
  mkdir -p "$CLIENT_HOME/.config" "$CLIENT_HOME/.ssh"
  chmod 0700 "$CLIENT_HOME" "$CLIENT_HOME/.ssh"
  if [ -f "$PRIV/Xauthority" ]; then
    install -m 0600 "$PRIV/Xauthority" "$CLIENT_HOME/.Xauthority"
    export XAUTHORITY="$CLIENT_HOME/.Xauthority"
  fi
}

# Home directories of the clusters that do not mount the site's /home (column "homes" of
# etc/hosts.table): each group a copy of the fresh homes, made before any host starts, so
# that what a user leaves on one cluster is not seen on the other.
HOMES_ROOT=/run/orben-homes

# The directory a host of homes group $1 sees as /home; nothing for the site's own /home.
site_homes_dir() {
  if [ -n "$1" ] && [ "$1" != site ]; then echo "$HOMES_ROOT/$1"; fi
}

site_home_groups() {
  local name address host own homes
  while read -r name address host own homes; do
    [ -n "$homes" ] && [ "$homes" != site ] || continue
    [ -d "$HOMES_ROOT/$homes" ] && continue
    mkdir -p "$HOMES_ROOT/$homes"
    chmod 0755 "$HOMES_ROOT" "$HOMES_ROOT/$homes"
    cp -a /home/. "$HOMES_ROOT/$homes/"
  done < <(site_table "$SITE_SRC/etc/hosts.table")
}
