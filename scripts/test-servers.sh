#!/usr/bin/env bash
# Starts, stops or reports the database servers the tests run against:
# Firebird 3 on 3050, MariaDB on 3305 and on 49001, a MariaDB that folds table
# names to lower case (as a Windows server does) on 49002, PostgreSQL 15 on 5432,
# all listening on 127.0.0.1 only, with throw-away data folders under
# $ZV_TEST_SERVERS_DIR (default /tmp/zv-test-servers).
#
#   test-servers.sh start    start whatever is not running yet (idempotent)
#   test-servers.sh stop     stop what this script started and wipe the data
#   test-servers.sh status   one line per server; exit 0 only when all run
#   test-servers.sh env      the settings the tests read (KEY=VALUE lines)
#
# Runs as root (it switches to the firebird, mysql and postgres users).
set -euo pipefail

DIR="${ZV_TEST_SERVERS_DIR:-/tmp/zv-test-servers}"
HOST=127.0.0.1
FB_PORT=3050  # the package's configuration: the port option would also drop its loopback binding
FB_USER=SYSDBA
FB_PASSWORD="${ZV_TEST_FB_PASSWORD:-zvtest}"
MY_LC_PORT="${ZV_TEST_MYSQL_LC_PORT:-49002}"
MY_PORTS=("${ZV_TEST_MYSQL_PORT:-3305}" "${ZV_TEST_MYSQL2_PORT:-49001}" "$MY_LC_PORT")
MY_USER=root
MY_PASSWORD="${ZV_TEST_MYSQL_PASSWORD:-zvtest}"
PG_PORT="${ZV_TEST_PG_PORT:-5432}"
PG_USER=postgres
PG_PASSWORD="${ZV_TEST_PG_PASSWORD:-zvtest}"

FB_CONF=/etc/firebird/3.0/firebird.conf
FB_SECURITY_DB=/var/lib/firebird/3.0/system/security3.fdb
FB_PASSWORD_FILE=/etc/firebird/3.0/SYSDBA.password
PG_BIN="$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)"
WAIT_SECONDS=60

log() { echo "test-servers: $*" >&2; }
die() { log "$*"; exit 1; }

port_open() { (exec 3<>"/dev/tcp/$HOST/$1") 2>/dev/null; }

pid_alive() { [[ -f "$1" ]] && kill -0 "$(cat "$1")" 2>/dev/null; }

# Waits until "$@" succeeds, or gives up after WAIT_SECONDS.
wait_for() {
  local what="$1"; shift
  local i
  for ((i = 0; i < WAIT_SECONDS * 4; i++)); do
    if "$@" >/dev/null 2>&1; then return 0; fi
    sleep 0.25
  done
  die "$what did not come up within ${WAIT_SECONDS}s"
}

# ---------------------------------------------------------------- Firebird
# Debian's Firebird reads its configuration and security database from fixed
# places, so the server itself is the system one; only the databases the tests
# create live in the throw-away folder.
fb_svc() {  # fb_svc <password> <service arguments...>: a call to the server's service manager
  local pw="$1"; shift
  (cd / && fbsvcmgr "$HOST/$FB_PORT:service_mgr" user "$FB_USER" password "$pw" "$@")
}
fb_login() { fb_svc "$FB_PASSWORD" info_server_version >/dev/null 2>&1; }

fb_set_password_file() {
  cat >"$FB_PASSWORD_FILE" <<EOF
# Password for firebird SYSDBA user, set by the project's test-servers.sh.
ISC_USER=sysdba
ISC_PASSWORD="$FB_PASSWORD"
EOF
  chown firebird:firebird "$FB_PASSWORD_FILE"
  chmod 0600 "$FB_PASSWORD_FILE"
}

fb_start() {
  install -d -o firebird -g firebird -m 0775 "$DIR/firebird" "$DIR/firebird/db"
  if port_open "$FB_PORT"; then
    if ! fb_login; then
      # A server we did not start, with the package's random password.
      local old
      old="$(sed -n 's/^ISC_PASSWORD="\{0,1\}\([^"]*\)"\{0,1\}$/\1/p' "$FB_PASSWORD_FILE" 2>/dev/null || true)"
      fb_svc "$old" action_modify_user sec_username "$FB_USER" sec_password "$FB_PASSWORD" >/dev/null 2>&1 ||
        die "firebird: a server runs on port $FB_PORT and refuses the test password"
      fb_set_password_file
    fi
    log "firebird: running on $HOST:$FB_PORT"
    return
  fi
  grep -Eq '^[[:space:]]*RemoteBindAddress[[:space:]]*=[[:space:]]*(localhost|127\.0\.0\.1)[[:space:]]*$' "$FB_CONF" ||
    die "firebird: $FB_CONF must set RemoteBindAddress = localhost (loopback only)"
  # With the server down the security database opens embedded, as its owner.
  echo "create or alter user $FB_USER password '$FB_PASSWORD' using plugin Srp; commit; quit;" |
    (cd / && runuser -u firebird -- isql-fb -q -user "$FB_USER" "$FB_SECURITY_DB") >/dev/null ||
    die "firebird: cannot set the $FB_USER password"
  fb_set_password_file
  install -d -o firebird -g firebird -m 0775 /run/firebird3.0
  daemon start-stop-daemon --start --background --make-pidfile --pidfile "$DIR/firebird/server.pid" \
    --chuid firebird:firebird --chdir / --exec /usr/sbin/firebird
  wait_for "firebird" fb_login
  log "firebird: started on $HOST:$FB_PORT"
}

fb_stop() {
  if pid_alive "$DIR/firebird/server.pid"; then
    start-stop-daemon --stop --pidfile "$DIR/firebird/server.pid" --retry TERM/20/KILL/5 >/dev/null
    log "firebird: stopped"
  fi
}

fb_status() {
  if port_open "$FB_PORT" && fb_login; then echo "firebird   $HOST:$FB_PORT running"; else echo "firebird   $HOST:$FB_PORT stopped"; return 1; fi
}

# ----------------------------------------------------------------- MariaDB
my_dir() { echo "$DIR/mariadb-$1"; }
my_query() {  # my_query <port> <sql>
  MYSQL_PWD="$MY_PASSWORD" mariadb --no-defaults --protocol=tcp -h "$HOST" -P "$1" -u "$MY_USER" -N -e "$2"
}
my_login() { my_query "$1" "select 1" >/dev/null 2>&1; }
my_socket_ready() { mariadb --no-defaults -S "$(my_dir "$1")/mysqld.sock" -u root -e "select 1"; }

# The server's own options beyond the common ones.
my_options() { if [[ "$1" == "$MY_LC_PORT" ]]; then echo "--lower-case-table-names=1"; fi; }

my_start() {
  local port="$1" d
  d="$(my_dir "$port")"
  local -a own
  read -r -a own <<<"$(my_options "$port")"
  if my_login "$port"; then log "mariadb: running on $HOST:$port"; return; fi
  port_open "$port" && die "mariadb: port $port is taken by a server that refuses the test password"
  local fresh=0
  if [[ ! -f "$d/initialised" ]]; then
    rm -rf "$d"
    install -d -o mysql -g mysql -m 0750 "$d" "$d/data"
    mariadb-install-db --no-defaults --datadir="$d/data" --user=mysql "${own[@]}" \
      --auth-root-authentication-method=normal --skip-test-db >"$d/install.log" 2>&1 ||
      die "mariadb: mariadb-install-db failed, see $d/install.log"
    fresh=1
  fi
  daemon start-stop-daemon --start --background --make-pidfile --pidfile "$d/server.pid" --chdir / \
    --exec /usr/sbin/mariadbd -- --no-defaults --user=mysql --datadir="$d/data" \
    --port="$port" --bind-address="$HOST" --socket="$d/mysqld.sock" --pid-file="$d/mariadbd.pid" \
    --log-error="$d/error.log" --skip-name-resolve --character-set-server=utf8mb4 \
    --collation-server=utf8mb4_general_ci --innodb-buffer-pool-size=64M --max-connections=300 "${own[@]}"
  if ((fresh)); then
    wait_for "mariadb on $port" my_socket_ready "$port"
    mariadb --no-defaults -S "$d/mysqld.sock" -u root -e "
      DELETE FROM mysql.global_priv WHERE User = '$MY_USER' AND Host NOT IN ('localhost', '$HOST');
      FLUSH PRIVILEGES;
      CREATE OR REPLACE USER '$MY_USER'@'$HOST' IDENTIFIED BY '$MY_PASSWORD';
      GRANT ALL PRIVILEGES ON *.* TO '$MY_USER'@'$HOST' WITH GRANT OPTION;
      ALTER USER '$MY_USER'@'localhost' IDENTIFIED BY '$MY_PASSWORD';
      FLUSH PRIVILEGES;" || die "mariadb: cannot set up the $MY_USER user on $port"
    touch "$d/initialised"
  fi
  wait_for "mariadb on $port" my_login "$port"
  log "mariadb: started on $HOST:$port"
}

my_stop() {
  local d
  d="$(my_dir "$1")"
  if pid_alive "$d/server.pid"; then
    start-stop-daemon --stop --pidfile "$d/server.pid" --retry TERM/60/KILL/5 >/dev/null
    log "mariadb: stopped on $1"
  fi
}

my_status() {
  if my_login "$1"; then echo "mariadb    $HOST:$1 running"; else echo "mariadb    $HOST:$1 stopped"; return 1; fi
}

# -------------------------------------------------------------- PostgreSQL
pg_login() {
  PGPASSWORD="$PG_PASSWORD" PGCONNECT_TIMEOUT=5 psql -X -q -h "$HOST" -p "$PG_PORT" -U "$PG_USER" -d postgres -c "select 1"
}

pg_start() {
  local d="$DIR/postgresql"
  if pg_login >/dev/null 2>&1; then log "postgresql: running on $HOST:$PG_PORT"; return; fi
  if port_open "$PG_PORT" && command -v pg_lsclusters >/dev/null; then
    # The package's own cluster, started at install time, holds the port.
    local version cluster
    read -r version cluster < <(pg_lsclusters -h | awk -v p="$PG_PORT" '$3 == p && $4 == "online" {print $1, $2; exit}') || true
    if [[ -n "${cluster:-}" ]]; then
      log "postgresql: stopping the package's cluster $version/$cluster on port $PG_PORT"
      pg_ctlcluster "$version" "$cluster" stop
    fi
  fi
  port_open "$PG_PORT" && die "postgresql: port $PG_PORT is taken by a server that refuses the test password"
  [[ -n "$PG_BIN" ]] || die "postgresql: no server binaries under /usr/lib/postgresql"
  if [[ ! -f "$d/initialised" ]]; then
    rm -rf "$d"
    install -d -o postgres -g postgres -m 0700 "$d"
    (umask 077 && echo "$PG_PASSWORD" >"$d/pwfile")
    chown postgres:postgres "$d/pwfile"
    (cd / && runuser -u postgres -- "$PG_BIN/initdb" -D "$d/data" -U "$PG_USER" --pwfile="$d/pwfile" \
      --auth=scram-sha-256 -E UTF8 --locale=C.UTF-8) >"$d/install.log" 2>&1 ||
      die "postgresql: initdb failed, see $d/install.log"
    rm -f "$d/pwfile"
    touch "$d/initialised"
  fi
  (cd / && daemon runuser -u postgres -- "$PG_BIN/pg_ctl" -D "$d/data" -l "$d/server.log" -w -t "$WAIT_SECONDS" \
    -o "-c listen_addresses=$HOST -p $PG_PORT -k $d -c max_connections=300 -c fsync=off" start) >/dev/null ||
    die "postgresql: the server did not start, see $d/server.log"
  wait_for "postgresql" pg_login
  log "postgresql: started on $HOST:$PG_PORT"
}

pg_stop() {
  local d="$DIR/postgresql"
  if [[ -f "$d/data/postmaster.pid" ]]; then
    (cd / && runuser -u postgres -- "$PG_BIN/pg_ctl" -D "$d/data" -m fast -w stop) >/dev/null 2>&1 || true
    log "postgresql: stopped"
  fi
}

pg_status() {
  if pg_login >/dev/null 2>&1; then echo "postgresql $HOST:$PG_PORT running"; else echo "postgresql $HOST:$PG_PORT stopped"; return 1; fi
}

# -------------------------------------------------------------------- main
print_env() {
  cat <<EOF
ZV_TEST_HOST=$HOST
ZV_TEST_FB_PORT=$FB_PORT
ZV_TEST_FB_USER=$FB_USER
ZV_TEST_FB_PASSWORD=$FB_PASSWORD
ZV_TEST_FB_DIR=$DIR/firebird/db
ZV_TEST_MYSQL_PORT=${MY_PORTS[0]}
ZV_TEST_MYSQL2_PORT=${MY_PORTS[1]}
ZV_TEST_MYSQL_LC_PORT=$MY_LC_PORT
ZV_TEST_MYSQL_USER=$MY_USER
ZV_TEST_MYSQL_PASSWORD=$MY_PASSWORD
ZV_TEST_PG_PORT=$PG_PORT
ZV_TEST_PG_USER=$PG_USER
ZV_TEST_PG_PASSWORD=$PG_PASSWORD
EOF
}

[[ $# -eq 1 ]] || { echo "usage: $0 start|stop|status|env" >&2; exit 2; }
if [[ "$1" == env ]]; then print_env; exit 0; fi
[[ $EUID -eq 0 ]] || die "run as root"

# Several shells may start or stop the servers at once (parallel test runs).
# The servers must not inherit the lock, or it would outlive this script.
lock() {
  mkdir -p "$(dirname "$DIR")"
  exec 9>"$DIR.lock"
  flock 9
}
daemon() { "$@" 9>&-; }

case "$1" in
  start)
    lock
    install -d -m 0755 "$DIR"
    fb_start
    for p in "${MY_PORTS[@]}"; do my_start "$p"; done
    pg_start
    ;;
  stop)
    lock
    fb_stop
    for p in "${MY_PORTS[@]}"; do my_stop "$p"; done
    pg_stop
    rm -rf "$DIR"
    ;;
  status)
    rc=0
    fb_status || rc=3
    for p in "${MY_PORTS[@]}"; do my_status "$p" || rc=3; done
    pg_status || rc=3
    exit "$rc"
    ;;
  *) echo "usage: $0 start|stop|status|env" >&2; exit 2 ;;
esac
