#!/usr/bin/env bash
# korvel on a distant server: 200 files of 4 KiB downloaded and uploaded with
# 3 workers through a delay proxy (bench/delayproxy_main.cpp: each chunk
# forwarded half a round trip later in each direction, one more round trip
# before a new connection's first bytes), over HTTP and HTTPS, at 20 and 60 ms;
# and 2,000 files over HTTPS at 0 ms. korvel runs as it does by default (a new
# connection per request) and with KORVEL_CLI_KEEP_ALIVE=true, against
# curl --parallel --parallel-max 3 and aria2c -j 3 (which keep connections).
#
# Each figure is a median of RUNS runs in seconds; the ratios read
# "<figure>: <korvel / best peer>" (at or below 1 is as fast as the best peer).
#   BENCH_RUNS (3)  BENCH_TRIPS ("20 60")  BENCH_SMALL_COUNT (200)  BENCH_MANY_COUNT (2000)
# Nothing here is part of the test suite.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
RUNS=${BENCH_RUNS:-3}
TRIPS=${BENCH_TRIPS:-20 60}
SMALL_COUNT=${BENCH_SMALL_COUNT:-200}
MANY_COUNT=${BENCH_MANY_COUNT:-2000}

# shellcheck source=bench/lib.sh
source "$ROOT/bench/lib.sh"
install_peers nginx curl aria2 openssl time

bench_start network
PROXY=$ROOT/build/release/bench/korvel_bench_delayproxy
PROXY_PIDS=()
stop_proxies() { for p in "${PROXY_PIDS[@]}"; do kill "$p" 2>/dev/null || true; done; }
BENCH_UNDO=stop_proxies
trap 'exit 130' INT
trap 'exit 143' TERM

# --- TLS: an authority of this run, trusted by korvel through its security folder ---------
T=$WORK/tls
mkdir -p "$T" "$HOME/.korvel/security"
make_test_authority "$T"
cp "$T/ca.pem" "$HOME/.korvel/security/ca.pem"

# --- data: a server root per set (small: SMALL_COUNT files, many: MANY_COUNT) with its answer ---
NG=$WORK/nginx
mkdir -p "$NG/up"
make_set() { # set count
  mkdir -p "$WORK/data/$1" "$NG/$1/repo/$1" "$NG/$1/api/search"
  local i f sep=""
  for i in $(seq -w 1 "$2"); do head -c 4096 /dev/urandom >"$WORK/data/$1/f$i"; done
  cp "$WORK/data/$1"/* "$NG/$1/repo/$1/"
  {
    printf '{"results":['
    for f in "$WORK/data/$1"/*; do
      printf '%s{"repo":"repo","path":"%s","name":"%s","size":4096}' "$sep" "$1" "$(basename "$f")"
      sep=","
    done
    printf ']}'
  } >"$NG/$1/api/search/uql"
}
make_set small "$SMALL_COUNT"
make_set many "$MANY_COUNT"

# --- nginx over HTTP and HTTPS -------------------------------------------------------------
declare -A DOWN_PORT UP_PORT
DOWN_PORT[http.small]=$(free_port); DOWN_PORT[https.small]=$(free_port)
DOWN_PORT[https.many]=$(free_port); UP_PORT[http]=$(free_port); UP_PORT[https]=$(free_port)
TLS="ssl_certificate $T/server.pem; ssl_certificate_key $T/server.key;"
QUERY='location = /api/search/uql { error_page 405 =200 $uri; }'
PUT='location / { if ($http_x_checksum_deploy) { return 404; } dav_methods PUT; create_full_put_path on; }'
start_nginx 4 4096 "${UP_PORT[https]}" <<CONF
  client_max_body_size 0;
  keepalive_requests 100000;
  server { listen 127.0.0.1:${DOWN_PORT[http.small]}; root $NG/small; $QUERY }
  server { listen 127.0.0.1:${DOWN_PORT[https.small]} ssl; $TLS root $NG/small; $QUERY }
  server { listen 127.0.0.1:${DOWN_PORT[https.many]} ssl; $TLS root $NG/many; $QUERY }
  server { listen 127.0.0.1:${UP_PORT[http]}; root $NG/up; $PUT }
  server { listen 127.0.0.1:${UP_PORT[https]} ssl; $TLS root $NG/up; $PUT }
CONF
for p in "${DOWN_PORT[@]}" "${UP_PORT[@]}"; do
  for _ in $(seq 1 50); do (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null && break; sleep 0.1; done
done

# proxy TARGET_PORT RTT_MS: starts a delay proxy, sets PROXY_PORT to its port.
proxy() {
  "$PROXY" 0 "$1" "$2" >"$WORK/proxy.$1.$2" &
  PROXY_PIDS+=($!)
  for _ in $(seq 1 50); do [ -s "$WORK/proxy.$1.$2" ] && break; sleep 0.05; done
  PROXY_PORT=$(head -1 "$WORK/proxy.$1.$2")
}

# median <prepare-fn> <cmd...>: the median time of RUNS runs, prepare before each.
median() {
  local prep=$1; shift
  local times=() t
  for _ in $(seq 1 "$RUNS"); do
    $prep
    t=$("$@") || exit 1
    times+=("$t")
  done
  printf '%s\n' "${times[@]}" | sort -g | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'
}
fresh_up() { rm -rf "${NG:?}/up/"*; }
complete() { # count
  [ "$(ls "$WORK/out" | wc -l)" -eq "$1" ] || { echo "download incomplete" >&2; exit 1; }
}
lower() { awk -v a="$1" -v b="$2" 'BEGIN { print (a < b ? a : b) }'; }
figure() { printf '%s: %.3f s\n' "$1" "$2"; }
keepalive() { KORVEL_CLI_KEEP_ALIVE=true "$@"; }

# run_set SCHEME LABEL SET COUNT RTT: the figures of one scheme, set and round trip.
run_set() {
  local scheme=$1 label=$2 set=$3 count=$4 rtt=$5 down up base upbase cacert=()
  proxy "${DOWN_PORT[$scheme.$set]}" "$rtt"; down=$PROXY_PORT
  proxy "${UP_PORT[$scheme]}" "$rtt"; up=$PROXY_PORT
  [ "$scheme" = https ] && cacert=(--cacert "$T/ca.pem")
  base=$scheme://127.0.0.1:$down upbase=$scheme://127.0.0.1:$up
  local cfg_down=$WORK/curl-down.cfg cfg_up=$WORK/curl-up.cfg list=$WORK/aria2.list f n
  : >"$cfg_down"; : >"$cfg_up"; : >"$list"
  for f in "$WORK/data/$set"/*; do
    n=$(basename "$f")
    printf 'url = "%s/repo/%s/%s"\noutput = "%s/out/%s"\n' "$base" "$set" "$n" "$WORK" "$n" >>"$cfg_down"
    printf 'upload-file = "%s"\nurl = "%s/peer/%s"\n' "$f" "$upbase" "$n" >>"$cfg_up"
    printf '%s/repo/%s/%s\n  out=%s\n' "$base" "$set" "$n" "$n" >>"$list"
  done
  local k0 k1 c a ku0 ku1 cu
  k0=$(median fresh_out run_timed "$KORVEL" sv download "repo/$set/*" "$WORK/out/" --flat=true \
    --threads=3 "--url=$base/"); complete "$count"
  k1=$(median fresh_out run_timed keepalive "$KORVEL" sv download "repo/$set/*" "$WORK/out/" \
    --flat=true --threads=3 "--url=$base/"); complete "$count"
  c=$(median fresh_out run_timed curl -sf "${cacert[@]}" --parallel --parallel-max 3 -K "$cfg_down")
  complete "$count"
  local aria=(aria2c -q -j 3 -d "$WORK/out" -i "$list" --allow-overwrite=true --auto-file-renaming=false)
  [ "$scheme" = https ] && aria+=(--ca-certificate="$T/ca.pem")
  a=$(median fresh_out run_timed "${aria[@]}"); complete "$count"
  figure "${label}_download_korvel_new_connections" "$k0"
  figure "${label}_download_korvel_keep_alive" "$k1"
  figure "${label}_download_curl_parallel_3" "$c"
  figure "${label}_download_aria2c_j3" "$a"
  ratio "${label}_download_keep_alive_vs_best_peer" "$k1" "$(lower "$c" "$a")"
  ratio "${label}_download_new_connections_vs_best_peer" "$k0" "$(lower "$c" "$a")"
  [ "$set" = small ] || return 0
  ku0=$(median fresh_up run_timed "$KORVEL" sv upload "$WORK/data/$set/*" repo/up/ --threads=3 \
    "--url=$upbase/")
  ku1=$(median fresh_up run_timed keepalive "$KORVEL" sv upload "$WORK/data/$set/*" repo/up/ \
    --threads=3 "--url=$upbase/")
  cu=$(median fresh_up run_timed curl -sf "${cacert[@]}" --parallel --parallel-max 3 -K "$cfg_up" -o /dev/null)
  figure "${label}_upload_korvel_new_connections" "$ku0"
  figure "${label}_upload_korvel_keep_alive" "$ku1"
  figure "${label}_upload_curl_parallel_3" "$cu"
  ratio "${label}_upload_keep_alive_vs_curl" "$ku1" "$cu"
}

for rtt in $TRIPS; do
  run_set http "http_${rtt}ms_${SMALL_COUNT}_files" small "$SMALL_COUNT" "$rtt"
  run_set https "https_${rtt}ms_${SMALL_COUNT}_files" small "$SMALL_COUNT" "$rtt"
done
run_set https "https_0ms_${MANY_COUNT}_files" many "$MANY_COUNT" 0
