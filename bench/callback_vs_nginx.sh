#!/usr/bin/env bash
# The callback server against nginx, for the same tiny recognition post to
# "/IdentifyCallBack": requests per second measured with wrk in one run, with
# keep-alive and with one connection per post, and their ratios. nginx
# (Debian's nginx-light) answers on another loopback port with "return 200"
# and the same JSON body, with as many workers as the server has I/O threads.
# Installs nginx-light and wrk when they are missing. Loopback only; run it
# where the ports are free, e.g. in a private network namespace.
#   bench/callback_vs_nginx.sh [build-dir] [seconds-per-run]
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${1:-$ROOT/build}"
SECONDS_EACH="${2:-10}"
OURS_PORT=18092
NGINX_PORT=18093
CONNECTIONS=32
WRK_THREADS=2
HOST_BIN="$BUILD/bench/bench_callback_server_host"
[[ -x "$HOST_BIN" ]] || { echo "callback_vs_nginx: build $HOST_BIN first" >&2; exit 1; }

missing=()
for p in nginx-light wrk; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  # Installing nginx must not start the system's own nginx on port 80.
  made_policy=0
  if [[ ! -e /usr/sbin/policy-rc.d ]]; then
    printf '#!/bin/sh\nexit 101\n' >/usr/sbin/policy-rc.d
    chmod +x /usr/sbin/policy-rc.d
    made_policy=1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  ((made_policy)) && rm -f /usr/sbin/policy-rc.d
fi

work="$(mktemp -d)"
chmod 755 "$work"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

"$HOST_BIN" "$OURS_PORT" 127.0.0.1 >"$work/host.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do grep -q "^listening" "$work/host.log" 2>/dev/null && break; sleep 0.1; done
threads="$(sed -n 's/.* with \([0-9]*\) I\/O threads/\1/p' "$work/host.log")"
[[ -n "$threads" ]] || { cat "$work/host.log" >&2; exit 1; }

ack='{"result":1,"success":true}'
cat >"$work/nginx.conf" <<CONF
worker_processes $threads;
daemon off;
pid $work/nginx.pid;
error_log $work/error.log;
events { worker_connections 4096; }
http {
  access_log off;
  client_body_temp_path $work/body;
  proxy_temp_path $work/proxy;
  keepalive_requests 1000000;
  server {
    listen 127.0.0.1:$NGINX_PORT;
    location / {
      default_type application/json;
      return 200 '$ack';
    }
  }
}
CONF
nginx -c "$work/nginx.conf" -p "$work" &
pids+=($!)
for _ in $(seq 50); do (exec 3<>"/dev/tcp/127.0.0.1/$NGINX_PORT") 2>/dev/null && break; sleep 0.1; done

cat >"$work/post.lua" <<'LUA'
wrk.method = "POST"
wrk.body = '{"personId":"7","temperature":"36.6","temperatureState":1,"ip":"127.0.0.5"}'
wrk.headers["Content-Type"] = "application/json"
LUA

# Requests per second of one wrk run; errors and non-2xx answers go to stderr.
rps() {
  local name="$1" url="$2" connection="$3" out
  out="$(wrk -t"$WRK_THREADS" -c"$CONNECTIONS" -d"${SECONDS_EACH}s" -s "$work/post.lua" \
    -H "Connection: $connection" "$url")"
  grep -E "Socket errors|Non-2xx" <<<"$out" | sed "s/^ */  $name, $connection: /" >&2 || true
  sed -n 's/^Requests\/sec: *//p' <<<"$out"
}

printf '%-28s %14s %14s %8s\n' "mode" "server rps" "nginx rps" "ratio"
for mode in keep-alive close; do
  ours="$(rps server "http://127.0.0.1:$OURS_PORT/IdentifyCallBack" "$mode")"
  theirs="$(rps nginx "http://127.0.0.1:$NGINX_PORT/IdentifyCallBack" "$mode")"
  label="$mode"
  [[ "$mode" == close ]] && label="one connection per post"
  printf '%-28s %14s %14s %8.2f\n' "$label" "$ours" "$theirs" "$(awk -v a="$ours" -v b="$theirs" 'BEGIN { print (b > 0 ? a / b : 0) }')"
done
kill -TERM "${pids[0]}" 2>/dev/null || true
wait "${pids[0]}" 2>/dev/null || true
grep "^events" "$work/host.log" || true
