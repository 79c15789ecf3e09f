#!/usr/bin/env bash
# Speed and memory of korvel's Stavora transfers against peers on loopback.
#
# Each figure is printed as "<figure>: <ratio>". For speed the ratio is the
# peer's time divided by korvel's time in the same run (1.00 means as fast,
# above 1 faster); "peak_memory_of_64mib" is korvel's largest resident set
# over every transfer below, as a fraction of 64 MiB (below 1 is within it).
#
# Servers: nginx (static files, WebDAV PUT, and a fixed query answer) and
# korvel-sandbox, both on 127.0.0.1. Peers: curl, rclone and openssl, which
# this script installs; nothing here is part of the test suite.
#
# Sizes can be made smaller for a quick look:
#   BENCH_BIG_MIB (1024)  BENCH_SMALL_COUNT (2000)  BENCH_RUNS (3, best of)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BIG_MIB=${BENCH_BIG_MIB:-1024}
SMALL_COUNT=${BENCH_SMALL_COUNT:-2000}
RUNS=${BENCH_RUNS:-3}
BIG_LABEL=$([ "$BIG_MIB" -eq 1024 ] && echo 1gib || echo "${BIG_MIB}mib")

# shellcheck source=bench/lib.sh
source "$ROOT/bench/lib.sh"
install_peers nginx curl rclone openssl time

bench_start svbench
mkdir -p "$WORK/data/small"

# --- data -------------------------------------------------------------------
BIG=$WORK/data/big.bin
head -c $((BIG_MIB * 1024 * 1024)) /dev/urandom >"$BIG"
for i in $(seq -w 1 "$SMALL_COUNT"); do head -c 4096 /dev/urandom >"$WORK/data/small/f$i"; done
BIG_SIZE=$(stat -c %s "$BIG")
BIG_MD5=$(openssl dgst -md5 -r "$BIG" | cut -d' ' -f1)
BIG_SHA1=$(openssl dgst -sha1 -r "$BIG" | cut -d' ' -f1)

# --- timing -------------------------------------------------------------------
# nginx answers 204 to a PUT over an existing file, which is not a stored
# upload for korvel: every upload run starts from an empty WebDAV folder.
fresh_up() { rm -rf "${NG:?}/up/repo" "${NG:?}/up/peer" "${NG:?}/up/peer-small"; }

# --- nginx ----------------------------------------------------------------------
NG=$WORK/nginx
mkdir -p "$NG"/{big/repo,big/api/search,small/repo/small,small/api/search,up}
ln "$BIG" "$NG/big/repo/big.bin"
cp "$WORK"/data/small/* "$NG/small/repo/small/"
printf '{"results":[{"repo":"repo","path":".","name":"big.bin","actual_md5":"%s","actual_sha1":"%s","size":%s}]}' \
  "$BIG_MD5" "$BIG_SHA1" "$BIG_SIZE" >"$NG/big/api/search/uql"
{
  printf '{"results":['
  sep=""
  for f in "$WORK"/data/small/*; do
    n=$(basename "$f")
    printf '%s{"repo":"repo","path":"small","name":"%s","actual_md5":"","actual_sha1":"","size":4096}' "$sep" "$n"
    sep=","
  done
  printf ']}'
} >"$NG/small/api/search/uql"
P_BIG=$(free_port); P_SMALL=$(free_port); P_UP=$(free_port)
start_nginx 4 4096 "$P_UP" <<CONF
  client_max_body_size 0;
  server { listen 127.0.0.1:$P_BIG; root $NG/big;
    location = /api/search/uql { error_page 405 =200 \$uri; } }
  server { listen 127.0.0.1:$P_SMALL; root $NG/small;
    location = /api/search/uql { error_page 405 =200 \$uri; } }
  server { listen 127.0.0.1:$P_UP; root $NG/up;
    location / { if (\$http_x_checksum_deploy) { return 404; }
                 dav_methods PUT; create_full_put_path on; } }
CONF

# curl --parallel config files for the small files.
CURL_UP=$WORK/curl-up.cfg CURL_DOWN=$WORK/curl-down.cfg
make_curl_lists() { # base-url-for-upload base-url-for-download
  : >"$CURL_UP"; : >"$CURL_DOWN"
  for f in "$WORK"/data/small/*; do
    n=$(basename "$f")
    printf 'upload-file = "%s"\nurl = "%s/%s"\n' "$f" "$1" "$n" >>"$CURL_UP"
    printf 'url = "%s/%s"\noutput = "%s/out/%s"\n' "$2" "$n" "$WORK" "$n" >>"$CURL_DOWN"
  done
}
# The peer of an upload with checksums: both digests at once, then curl -T with them.
digest_then_put() { # file url [curl options...]
  local f=$1 url=$2; shift 2
  openssl dgst -md5 -r "$f" >"$WORK/md5" & openssl dgst -sha1 -r "$f" >"$WORK/sha1" & wait
  curl -sf -T "$f" -H "X-Checksum-Md5: $(cut -d' ' -f1 "$WORK/md5")" \
    -H "X-Checksum-Sha1: $(cut -d' ' -f1 "$WORK/sha1")" "$@" "$url" -o /dev/null
}
rclone_3() { # base-url dest [headers]
  RCLONE_CONFIG=$WORK/rclone.conf rclone copyto ":http:big.bin" "$2" --http-url "$1" \
    --multi-thread-streams 3 --multi-thread-cutoff 1M ${3:+--http-headers "$3"} -q
}

# One server's figures. Arguments: label, korvel's address for the big file,
# for the small files and for uploads, the peers' base addresses for the same
# three, then curl's authentication options.
bench_server() {
  local label=$1 kbig=$2 ksmall=$3 kup=$4 pbig=$5 psmall=$6 pup=$7; shift 7
  local k p
  k=$(best fresh_out korvel_timed sv download repo/big.bin "$WORK/out/" --flat=true --split-count=0 "--url=$kbig" "${KAUTH[@]}")
  cmp -s "$BIG" "$WORK/out/big.bin" || { echo "$label: whole download differs" >&2; exit 1; }
  p=$(best fresh_out run_timed curl -sf "$@" -o "$WORK/out/big.bin" "$pbig/big.bin")
  ratio "${label}_download_${BIG_LABEL}_whole_vs_curl" "$p" "$k"

  k=$(best fresh_out korvel_timed sv download repo/big.bin "$WORK/out/" --flat=true --split-count=3 "--url=$kbig" "${KAUTH[@]}")
  cmp -s "$BIG" "$WORK/out/big.bin" || { echo "$label: ranged download differs" >&2; exit 1; }
  p=$(best fresh_out run_timed rclone_3 "$pbig/" "$WORK/out/big.bin" "${RHEAD:-}")
  ratio "${label}_download_${BIG_LABEL}_3_ranges_vs_rclone_3_streams" "$p" "$k"

  make_curl_lists "$pup/peer-small" "$psmall"
  k=$(best fresh_out korvel_timed sv download "repo/small/*" "$WORK/out/" --flat=true --threads=3 "--url=$ksmall" "${KAUTH[@]}")
  [ "$(ls "$WORK/out" | wc -l)" -eq "$SMALL_COUNT" ] || { echo "$label: small download incomplete" >&2; exit 1; }
  p=$(best fresh_out run_timed curl -sf --parallel --parallel-max 3 -H "Connection: close" "$@" -K "$CURL_DOWN")
  ratio "${label}_download_${SMALL_COUNT}_files_4kib_vs_curl_parallel_3" "$p" "$k"

  k=$(best "$UP_PREP" korvel_timed sv upload "$WORK/data/small/*" "repo/up-small/" --threads=3 "--url=$kup" "${KAUTH[@]}")
  p=$(best "$UP_PREP" run_timed curl -sf --parallel --parallel-max 3 -H "Connection: close" "$@" -K "$CURL_UP" -o /dev/null)
  ratio "${label}_upload_${SMALL_COUNT}_files_4kib_vs_curl_parallel_3" "$p" "$k"
}

# nginx: the big file and the small files are served by two server blocks
# that each answer the query with their own list; uploads go to WebDAV.
KAUTH=()
UP_PREP=fresh_up
NG_BIG=http://127.0.0.1:$P_BIG NG_SMALL=http://127.0.0.1:$P_SMALL NG_UP=http://127.0.0.1:$P_UP
k=$(best fresh_up korvel_timed sv upload "$BIG" "repo/up/" "--url=$NG_UP/")
cmp -s "$BIG" "$NG/up/repo/up/big.bin" || { echo "nginx: upload differs" >&2; exit 1; }
p=$(best fresh_up run_timed digest_then_put "$BIG" "$NG_UP/peer/big.bin")
ratio "nginx_upload_${BIG_LABEL}_with_checksums_vs_openssl_then_curl" "$p" "$k"
bench_server nginx "$NG_BIG/" "$NG_SMALL/" "$NG_UP/" "$NG_BIG/repo" "$NG_SMALL/repo/small" "$NG_UP"

# --- korvel-sandbox -----------------------------------------------------------
if [ -x "$SANDBOX" ]; then
  start_sandbox
  SV_URL=$(sandbox_address stavora)
  SV_URL=${SV_URL%/}/
  KAUTH=(--user=bench "--password=$SB_PASS")
  UP_PREP=noop
  AUTH_B64=$(printf 'bench:%s' "$SB_PASS" | base64 -w0)
  RHEAD="Authorization,Basic $AUTH_B64"
  # The sandbox keeps one copy per content, so checksum-only offers of a file
  # it already holds would skip the transfer: measure checksums plus the full
  # upload, as the peer does.
  k=$(KORVEL_CLI_MIN_CHECKSUM_DEPLOY_SIZE_KB=100000000 best noop korvel_timed sv upload "$BIG" repo/ "--url=$SV_URL" "${KAUTH[@]}")
  p=$(best noop run_timed digest_then_put "$BIG" "${SV_URL}peer/big.bin" -u "bench:$SB_PASS")
  ratio "sandbox_upload_${BIG_LABEL}_with_checksums_vs_openssl_then_curl" "$p" "$k"
  # The small files into the sandbox for the download figures.
  "$KORVEL" sv upload "$WORK/data/small/*" repo/small/ --threads=8 "--url=$SV_URL" "${KAUTH[@]}" >/dev/null
  bench_server sandbox "$SV_URL" "$SV_URL" "$SV_URL" "${SV_URL}repo" "${SV_URL}repo/small" "${SV_URL}repo" -u "bench:$SB_PASS"
else
  echo "korvel-sandbox not built: sandbox figures skipped" >&2
fi

awk '$1 > m { m = $1 } END { printf "peak_memory_of_64mib: %.2f\n", m / 65536 }' "$WORK/peaks"
