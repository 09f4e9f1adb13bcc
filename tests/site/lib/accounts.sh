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
