#!/usr/bin/env bash
# Installs every Debian 12 package the project needs to build, run and test.
set -euo pipefail
PACKAGES=(
  build-essential cmake ninja-build pkg-config ccache
  qt6-base-dev qt6-base-dev-tools libqt6sql6-sqlite
  unixodbc-dev tdsodbc odbcinst
  libmariadb-dev libpq-dev libsqlite3-dev
  libcpp-httplib-dev libssl-dev libcurl4-openssl-dev nlohmann-json3-dev libboost-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  firebird3.0-server firebird3.0-utils firebird-dev mariadb-server postgresql
  python3-pyftpdlib xvfb xdotool
  clang libclang-rt-14-dev
)
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"
fi

# SQL Server connections go through the FreeTDS ODBC driver under the name
# "FreeTDS"; register it when the package did not.
if ! odbcinst -q -d -n FreeTDS >/dev/null 2>&1; then
  driver="$(find /usr/lib -name libtdsodbc.so -print -quit)"
  [[ -n "$driver" ]] || { echo "install-deps: libtdsodbc.so not found" >&2; exit 1; }
  template="$(mktemp)"
  printf '[FreeTDS]\nDescription=FreeTDS ODBC driver for SQL Server\nDriver=%s\n' "$driver" >"$template"
  odbcinst -i -d -f "$template"
  rm -f "$template"
fi
