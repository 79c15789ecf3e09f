#!/usr/bin/env bash
# A download in three ranges killed (kill -9) at about 70% and run again: how
# many of the file's bytes the server sends the second run, without and with
# KORVEL_CLI_RESUME=true, and with the remote file changed in between (which
# must come whole). Then the same for a whole (unsplit) download, with the
# file's SHA-1 in the query answer and without it (nginx's ETag decides). The bytes are counted on the server's side, by the delay
# proxy (bench/delayproxy_main.cpp, no delay) in front of nginx.
#   BENCH_BIG_MIB (1024)  BENCH_KILL_PERCENT (70)
# Nothing here is part of the test suite.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BIG_MIB=${BENCH_BIG_MIB:-1024}
KILL_PERCENT=${BENCH_KILL_PERCENT:-70}

# shellcheck source=bench/lib.sh
source "$ROOT/bench/lib.sh"
install_peers nginx openssl

bench_start resume
PROXY_PID=""
stop_proxy() { [ -n "$PROXY_PID" ] && kill "$PROXY_PID" 2>/dev/null || true; }
BENCH_UNDO=stop_proxy
trap 'exit 130' INT
trap 'exit 143' TERM

NG=$WORK/nginx
mkdir -p "$NG/root/repo" "$NG/root/api/search"
BIG=$NG/root/repo/big.bin
SIZE=$((BIG_MIB * 1024 * 1024))
# query_answer [nosha1]: the query answer naming the file's size and, unless
# asked not to, its SHA-1.
query_answer() {
  local sha1=""
  [ "${1:-}" = nosha1 ] || sha1="\"actual_sha1\":\"$(openssl dgst -sha1 -r "$BIG" | cut -d' ' -f1)\","
  printf '{"results":[{"repo":"repo","path":".","name":"big.bin",%s"size":%s}]}' \
    "$sha1" "$SIZE" >"$NG/root/api/search/uql"
}
# new_remote: fresh random content and the query answer naming its SHA-1.
new_remote() {
  head -c "$SIZE" /dev/urandom >"$BIG"
  query_answer
}
new_remote
PORT=$(free_port)
start_nginx 2 1024 "$PORT" <<CONF
  server { listen 127.0.0.1:$PORT; root $NG/root;
           location = /api/search/uql { error_page 405 =200 \$uri; } }
CONF
COUNT=$WORK/count
"$ROOT/build/release/bench/korvel_bench_delayproxy" 0 "$PORT" 0 "$COUNT" >"$WORK/proxy.port" &
PROXY_PID=$!
for _ in $(seq 1 50); do [ -s "$WORK/proxy.port" ] && break; sleep 0.05; done
URL=http://127.0.0.1:$(head -1 "$WORK/proxy.port")/
sent() { cat "$COUNT"; }
SPLIT=("$KORVEL" sv download repo/big.bin "$WORK/out/" --split-count=3 --min-split=1 "--url=$URL")
WHOLE=("$KORVEL" sv download repo/big.bin "$WORK/out/" --split-count=0 "--url=$URL")
DOWNLOAD=("${SPLIT[@]}")

# killed_run: starts the download, kills it with SIGKILL once the server sent
# KILL_PERCENT% of the file; prints the percentage actually sent.
killed_run() {
  local before at
  before=$(sent)
  "${DOWNLOAD[@]}" >"$WORK/killed.out" 2>&1 &
  local pid=$!
  while kill -0 "$pid" 2>/dev/null; do
    at=$(sent)
    [ $((at - before)) -ge $((SIZE / 100 * KILL_PERCENT)) ] && break
    sleep 0.005
  done
  kill -9 "$pid" 2>/dev/null || { echo "the download ended before it was killed" >&2; exit 1; }
  wait "$pid" 2>/dev/null || true
  sleep 0.2
  awk -v n="$(($(sent) - before))" -v s="$SIZE" 'BEGIN { printf "%.1f", 100 * n / s }'
}
# second_run LABEL: runs the download to its end and prints the share of the
# file the server sent for it, after checking the result.
second_run() {
  local before
  before=$(sent)
  "${DOWNLOAD[@]}" >"$WORK/second.out" 2>&1 || { cat "$WORK/second.out" >&2; exit 1; }
  sleep 0.2
  cmp -s "$BIG" "$WORK/out/big.bin" || { echo "$1: the result differs" >&2; exit 1; }
  awk -v n="$(($(sent) - before))" -v s="$SIZE" 'BEGIN { printf "%.1f", 100 * n / s }'
}

# figure NAME FUNCTION ARGS...: one figure; a failed step ends the bench.
figure() {
  local name=$1 value; shift
  value=$("$@")
  echo "$name: $value"
}
fresh_out
figure killed_at_percent_default killed_run
figure second_run_percent_sent_default second_run default

export KORVEL_CLI_RESUME=true
fresh_out
figure killed_at_percent_resume killed_run
figure second_run_percent_sent_resume second_run resume

fresh_out
figure killed_at_percent_resume_changed killed_run
new_remote
figure second_run_percent_sent_resume_changed second_run changed

DOWNLOAD=("${WHOLE[@]}")
fresh_out
figure whole_killed_at_percent_resume killed_run
figure whole_second_run_percent_sent_resume second_run whole

fresh_out
figure whole_killed_at_percent_resume_changed killed_run
new_remote
figure whole_second_run_percent_sent_resume_changed second_run whole_changed

query_answer nosha1
fresh_out
figure whole_killed_at_percent_resume_etag killed_run
figure whole_second_run_percent_sent_resume_etag second_run whole_etag
