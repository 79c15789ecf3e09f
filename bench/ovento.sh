#!/usr/bin/env bash
# Speed and memory of korvel's Ovento transfers against peers on loopback.
#
# Each figure is printed as "<figure>: <ratio>". For speed the ratio is the
# peer's time divided by korvel's time in the same run (1.00 means as fast,
# above 1 faster); "peak_memory_of_64mib" is korvel's largest resident set
# over every transfer below, as a fraction of 64 MiB (below 1 is within it).
#
# Servers, both on 127.0.0.1: nginx as a download server that redirects to a
# static file (and a REST side whose existence checks are static files and
# whose uploads go to WebDAV), and korvel-sandbox. Peers: curl and rclone,
# which this script installs; nothing here is part of the test suite.
#
# Sizes can be made smaller for a quick look:
#   BENCH_BIG_MIB (1024)  BENCH_RUNS (3, best of)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BIG_MIB=${BENCH_BIG_MIB:-1024}
RUNS=${BENCH_RUNS:-3}
BIG_LABEL=$([ "$BIG_MIB" -eq 1024 ] && echo 1gib || echo "${BIG_MIB}mib")

# shellcheck source=bench/lib.sh
source "$ROOT/bench/lib.sh"
install_peers nginx curl rclone openssl time

bench_start ovbench

BIG=$WORK/data/big.bin
head -c $((BIG_MIB * 1024 * 1024)) /dev/urandom >"$BIG"

rclone_3() { # base-url dest [headers]
  RCLONE_CONFIG=$WORK/rclone.conf rclone copyto ":http:big.bin" "$2" --http-url "$1" \
    --multi-thread-streams 3 --multi-thread-cutoff 1M ${3:+--http-headers "$3"} -q
}
# korvel ov <args> in the output folder, against the API and download addresses.
ov_in_out() { # api dl args...
  local api=$1 dl=$2; shift 2
  (cd "$WORK/out" && KORVEL_CLI_OVENTO_API_URL=$api KORVEL_CLI_OVENTO_DOWNLOAD_URL=$dl korvel_timed ov "$@")
}

# The figures of one server. Arguments: label, API address, download address,
# the subject, korvel's --key, the peers' address of the file itself, the
# peers' upload address, and then curl's authentication options.
bench_server() {
  local label=$1 api=$2 dl=$3 subject=$4 key=$5 direct=$6 put=$7; shift 7
  local k p
  k=$(best fresh_out ov_in_out "$api" "$dl" dlf "$subject/main/big.bin" --split-count=0 "--key=$key")
  cmp -s "$BIG" "$WORK/out/big.bin" || { echo "$label: whole download differs" >&2; exit 1; }
  p=$(best fresh_out run_timed curl -sfL "$@" -o "$WORK/out/big.bin" "${dl}$subject/main/big.bin")
  ratio "${label}_download_${BIG_LABEL}_whole_through_redirect_vs_curl" "$p" "$k"

  k=$(best fresh_out ov_in_out "$api" "$dl" dlf "$subject/main/big.bin" --split-count=3 "--key=$key")
  cmp -s "$BIG" "$WORK/out/big.bin" || { echo "$label: split download differs" >&2; exit 1; }
  p=$(best fresh_out run_timed rclone_3 "$direct" "$WORK/out/big.bin" "${RHEAD:-}")
  ratio "${label}_download_${BIG_LABEL}_3_ranges_through_redirect_vs_rclone_3_streams" "$p" "$k"

  k=$(KORVEL_CLI_OVENTO_API_URL=$api best "$UP_PREP" korvel_timed ov upload "$BIG" \
    "$subject/main/tool/1.0" up/ ${UP_OPTS:+"$UP_OPTS"} "--key=$key")
  $UP_CHECK
  p=$(best "$UP_PREP" run_timed curl -sf -T "$BIG" "$@" -o /dev/null "$put")
  ratio "${label}_upload_${BIG_LABEL}_vs_curl_T" "$p" "$k"
}

# --- nginx ----------------------------------------------------------------------
# /dl/ redirects every file to /files/, the static copy; /api/ answers every
# existence check with 200 and stores uploads with WebDAV.
NG=$WORK/nginx
mkdir -p "$NG"/root/{files,api/content}
ln "$BIG" "$NG/root/files/big.bin"
P_NG=$(free_port)
start_nginx 4 1024 "$P_NG" <<CONF
  client_max_body_size 0;
  server { listen 127.0.0.1:$P_NG; root $NG/root;
    location /dl/s/main/ { rewrite ^/dl/s/main/(.*)\$ /files/\$1 redirect; }
    location ~ ^/api/(repos|packages)/ { return 200; }
    location /api/content/ { dav_methods PUT; create_full_put_path on; } }
CONF
NG_URL=http://127.0.0.1:$P_NG
# nginx answers 204 to a PUT over an existing file: every upload starts afresh.
fresh_ng_up() { rm -rf "${NG:?}/root/api/content/s" "${NG:?}/root/api/content/peer.bin"; }
UP_PREP=fresh_ng_up
ng_up_check() {
  cmp -s "$BIG" "$NG/root/api/content/s/main/tool/1.0/up/big.bin" || { echo "nginx: upload differs" >&2; exit 1; }
}
UP_CHECK=ng_up_check
UP_OPTS=""
RHEAD=""
bench_server nginx "$NG_URL/api/" "$NG_URL/dl/" s k "$NG_URL/files/" "$NG_URL/api/content/peer.bin"

# --- korvel-sandbox -----------------------------------------------------------
if [ -x "$SANDBOX" ]; then
  start_sandbox
  OV_API=$(sandbox_address ovento-api)
  OV_DL=$(sandbox_address ovento-download)
  curl -sf -u "bench:$SB_PASS" -X POST "${OV_API}repos/bench/main" -o /dev/null
  KORVEL_CLI_OVENTO_API_URL=$OV_API "$KORVEL" ov pc bench/main/tool --licenses=MIT "--key=$SB_PASS" >/dev/null
  # The file the download figures fetch, at the repository's top.
  KORVEL_CLI_OVENTO_API_URL=$OV_API "$KORVEL" ov upload "$BIG" bench/main/tool/1.0 "--key=$SB_PASS" >/dev/null
  AUTH_B64=$(printf 'bench:%s' "$SB_PASS" | base64 -w0)
  RHEAD="Authorization,Basic $AUTH_B64"
  UP_PREP=noop
  UP_CHECK=noop
  # Every run stores the same paths again.
  UP_OPTS=--override=true
  bench_server sandbox "$OV_API" "$OV_DL" bench "$SB_PASS" "${OV_DL}bench/main/" \
    "${OV_API}content/bench/main/tool/1.0/peer.bin;override=1" -u "bench:$SB_PASS"
else
  echo "korvel-sandbox not built: sandbox figures skipped" >&2
fi

awk '$1 > m { m = $1 } END { printf "peak_memory_of_64mib: %.2f\n", m / 65536 }' "$WORK/peaks"
