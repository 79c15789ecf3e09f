#!/usr/bin/env bash
# What KORVEL_CLI_VERIFY_DOWNLOADS costs: sv download of one file from nginx on
# 127.0.0.1 (a tmpfs folder on both sides), with and without the check against
# the server's SHA-1. Each figure is "<figure>: <ratio>", the time with the
# check divided by the time without (1.00: free, 1.10: 10 % slower):
#   verify_single_stream   one whole-file request
#   verify_3_ranges        three parallel ranges (--split-count=3)
# Lines starting with "#" give the times in seconds and the throughput.
#
#   BENCH_BIG_MIB (1024)  BENCH_RUNS (3, best of)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BIG_MIB=${BENCH_BIG_MIB:-1024}
RUNS=${BENCH_RUNS:-3}

# shellcheck source=bench/lib.sh
source "$ROOT/bench/lib.sh"
install_peers nginx openssl time

bench_start verifybench /dev/shm
mkdir -p "$WORK/www/repo" "$WORK/www/api/search"

BIG=$WORK/www/repo/big.bin
head -c $((BIG_MIB * 1024 * 1024)) /dev/urandom >"$BIG"
echo pong >"$WORK/www/index.html"
printf '{"results":[{"repo":"repo","path":".","name":"big.bin","actual_md5":"%s","actual_sha1":"%s","size":%s}]}' \
  "$(openssl dgst -md5 -r "$BIG" | cut -d' ' -f1)" "$(openssl dgst -sha1 -r "$BIG" | cut -d' ' -f1)" \
  "$(stat -c %s "$BIG")" >"$WORK/www/api/search/uql"

NG=$WORK/nginx
mkdir -p "$NG"
PORT=$(free_port)
start_nginx 2 256 "$PORT" <<CONF
  server { listen 127.0.0.1:$PORT; root $WORK/www;
    location = /api/search/uql { error_page 405 =200 \$uri; } }
CONF
cat "$BIG" >/dev/null

clear_out() { rm -rf "$WORK/out/"*; }
download() { korvel_timed sv download repo/big.bin "$WORK/out/" --flat=true "--url=http://127.0.0.1:$PORT/" "$@"; }
verified() { KORVEL_CLI_VERIFY_DOWNLOADS=true download "$@"; }

# The check passes on a good download before anything is timed.
verified >/dev/null && cmp -s "$BIG" "$WORK/out/big.bin"

for figure in "single_stream --split-count=0" "3_ranges --split-count=3 --min-split=1"; do
  read -r name options <<<"$figure"
  # shellcheck disable=SC2086
  plain=$(best clear_out download $options)
  # shellcheck disable=SC2086
  checked=$(best clear_out verified $options)
  echo "# $name: ${plain}s without the check, ${checked}s with it ($(awk -v s="$plain" -v m="$BIG_MIB" 'BEGIN { printf "%.0f", m / s }') and $(awk -v s="$checked" -v m="$BIG_MIB" 'BEGIN { printf "%.0f", m / s }') MiB/s)"
  ratio "verify_$name" "$checked" "$plain"
done
