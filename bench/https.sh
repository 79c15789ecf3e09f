#!/usr/bin/env bash
# Speed and CPU of korvel over HTTPS against peers on loopback.
#
# nginx serves TLS on 127.0.0.1 with a certificate signed by an authority
# made for this run, installed into the system trust store while the bench
# runs and removed at its end (also when it is interrupted), so that what is
# measured is korvel's default path: the system's roots.
#
# Each figure is printed as "<figure>: <ratio>": the peer's time divided by
# korvel's (above 1 is faster). Besides them:
#   cpu_ms_per_request_<what>: korvel's CPU (user + system) per request that
#     nginx logged, lowest of the runs; "_before" figures are those of the
#     binary in KORVEL_BEFORE, when given (for example a build of an older
#     commit), run the same way.
#   tls_sessions_resumed_<what>: resumed TLS sessions of the connections of
#     one run, from nginx's $ssl_session_reused.
#   peak_memory_mib[_before]: the largest resident set of every korvel run.
#
# Sizes can be made smaller for a quick look:
#   BENCH_BIG_MIB (1024)  BENCH_SMALL_COUNT (2000)  BENCH_RUNS (3, best of)
# Needs root (or sudo) for the trust store; nothing here is part of the test suite.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BIG_MIB=${BENCH_BIG_MIB:-1024}
SMALL_COUNT=${BENCH_SMALL_COUNT:-2000}
RUNS=${BENCH_RUNS:-3}
BIG_LABEL=$([ "$BIG_MIB" -eq 1024 ] && echo 1gib || echo "${BIG_MIB}mib")
BEFORE=${KORVEL_BEFORE:-}
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"

# shellcheck source=bench/lib.sh
source "$ROOT/bench/lib.sh"
install_peers nginx curl rclone openssl time ca-certificates

bench_start httpsbench
ANCHOR=/usr/local/share/ca-certificates/korvel-bench-$(basename "$WORK").crt
# The test authority leaves the system trust store however the run ends.
remove_anchor() {
  if [ -f "$ANCHOR" ]; then
    $SUDO rm -f "$ANCHOR"
    $SUDO update-ca-certificates >/dev/null 2>&1 || true
  fi
}
BENCH_UNDO=remove_anchor
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP
mkdir -p "$WORK"/{data/small,tls}

# --- the authority and the server certificate -----------------------------------
T=$WORK/tls
make_test_authority "$T"
$SUDO cp "$T/ca.pem" "$ANCHOR"
$SUDO update-ca-certificates >/dev/null 2>&1
echo "# system bundle: $(grep -c 'BEGIN CERTIFICATE' /etc/ssl/certs/ca-certificates.crt) certificates, $(stat -c %s /etc/ssl/certs/ca-certificates.crt) bytes"

# --- data -------------------------------------------------------------------------
BIG=$WORK/data/big.bin
head -c $((BIG_MIB * 1024 * 1024)) /dev/urandom >"$BIG"
for i in $(seq -w 1 "$SMALL_COUNT"); do head -c 4096 /dev/urandom >"$WORK/data/small/f$i"; done
BIG_SIZE=$(stat -c %s "$BIG")
BIG_MD5=$(openssl dgst -md5 -r "$BIG" | cut -d' ' -f1)
BIG_SHA1=$(openssl dgst -sha1 -r "$BIG" | cut -d' ' -f1)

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
    printf '%s{"repo":"repo","path":"small","name":"%s","actual_md5":"","actual_sha1":"","size":4096}' \
      "$sep" "$(basename "$f")"
    sep=","
  done
  printf ']}'
} >"$NG/small/api/search/uql"

# --- nginx: the same three servers over TLS and over plain HTTP ---------------------
P_BIG=$(free_port); P_SMALL=$(free_port); P_UP=$(free_port)
H_SMALL=$(free_port); H_UP=$(free_port)
LOG=$NG/requests.log
TLS="ssl_certificate $T/server.pem; ssl_certificate_key $T/server.key; access_log $LOG reuse;"
QUERY='location = /api/search/uql { error_page 405 =200 $uri; }'
PUT='location / { if ($http_x_checksum_deploy) { return 404; } dav_methods PUT; create_full_put_path on; }'
start_nginx 4 4096 "$H_UP" <<CONF
  client_max_body_size 0;
  log_format reuse '\$ssl_session_reused';
  ssl_session_cache shared:bench:10m;
  server { listen 127.0.0.1:$P_BIG ssl; $TLS root $NG/big; $QUERY }
  server { listen 127.0.0.1:$P_SMALL ssl; $TLS root $NG/small; $QUERY }
  server { listen 127.0.0.1:$P_UP ssl; $TLS root $NG/up; $PUT }
  server { listen 127.0.0.1:$H_SMALL; root $NG/small; $QUERY }
  server { listen 127.0.0.1:$H_UP; root $NG/up; $PUT }
CONF
for p in "$P_BIG" "$P_SMALL" "$P_UP"; do
  for _ in $(seq 1 50); do (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null && break; sleep 0.1; done
done
S_BIG=https://127.0.0.1:$P_BIG S_SMALL=https://127.0.0.1:$P_SMALL S_UP=https://127.0.0.1:$P_UP
HTTP_SMALL=http://127.0.0.1:$H_SMALL HTTP_UP=http://127.0.0.1:$H_UP

# --- timing -------------------------------------------------------------------------
# nginx answers 204 to a PUT over an existing file, which korvel does not take
# for a stored upload: every upload run starts from an empty WebDAV folder.
fresh_up() { rm -rf "${NG:?}/up/"*; }
# measure LABEL BINARY ARGS...: runs one korvel command, prints its time and
# keeps its CPU seconds per logged request, peak resident set and the resumed
# sessions of its connections under LABEL.
measure() {
  local label=$1; shift
  : >"$LOG"
  local t
  t=$(run_timed /usr/bin/time -f '%U %S %M' -o "$WORK/usage" "$@")
  read -r user sys rss <"$WORK/usage"
  local requests resumed
  requests=$(wc -l <"$LOG")
  resumed=$(grep -c '^r$' "$LOG" || true)
  awk -v u="$user" -v s="$sys" -v n="$requests" 'BEGIN { printf "%.6f\n", (u + s) / (n > 0 ? n : 1) }' \
    >>"$WORK/cpu.$label"
  echo "$rss" >>"$WORK/peaks.$label"
  echo "$resumed/$requests" >"$WORK/resumed.$label"
  echo "$t"
}
# lowest LABEL: the lowest CPU per request of LABEL's runs, in milliseconds.
lowest() { sort -g "$WORK/cpu.$1" | head -1 | awk '{ printf "%.2f", $1 * 1000 }'; }
# peak_mib LABEL...: the largest resident set of those labels' runs, in MiB.
peak_mib() {
  local label
  for label in "$@"; do cat "$WORK/peaks.$label"; done | sort -n | tail -1 | awk '{ printf "%.1f", $1 / 1024 }'
}

# curl --parallel config files for the small files.
CURL_UP=$WORK/curl-up.cfg CURL_DOWN=$WORK/curl-down.cfg
: >"$CURL_UP"; : >"$CURL_DOWN"
for f in "$WORK"/data/small/*; do
  n=$(basename "$f")
  printf 'upload-file = "%s"\nurl = "%s/peer/%s"\n' "$f" "$S_UP" "$n" >>"$CURL_UP"
  printf 'url = "%s/repo/small/%s"\noutput = "%s/out/%s"\n' "$S_SMALL" "$n" "$WORK" "$n" >>"$CURL_DOWN"
done
digest_then_put() { # file url
  openssl dgst -md5 -r "$1" >"$WORK/md5" & openssl dgst -sha1 -r "$1" >"$WORK/sha1" & wait
  curl -sf -T "$1" -H "X-Checksum-Md5: $(cut -d' ' -f1 "$WORK/md5")" \
    -H "X-Checksum-Sha1: $(cut -d' ' -f1 "$WORK/sha1")" "$2" -o /dev/null
}
rclone_3() { # base-url dest
  rclone copyto ":http:big.bin" "$2" --config /dev/null --http-url "$1" \
    --multi-thread-streams 3 --multi-thread-cutoff 1M -q
}
small_complete() {
  [ "$(ls "$WORK/out" | wc -l)" -eq "$SMALL_COUNT" ] || { echo "small download incomplete" >&2; exit 1; }
}

# The small files with one korvel binary: HTTPS download and upload, 3 threads.
small_runs() { # label binary
  local label=$1 bin=$2
  KD=$(best fresh_out measure "down$label" "$bin" sv download "repo/small/*" "$WORK/out/" --flat=true \
    --threads=3 "--url=$S_SMALL/")
  small_complete
  KU=$(best fresh_up measure "up$label" "$bin" sv upload "$WORK/data/small/*" repo/up-small/ \
    --threads=3 "--url=$S_UP/")
}

# --- small files ----------------------------------------------------------------------
small_runs "" "$KORVEL"
p=$(best fresh_out run_timed curl -sf --parallel --parallel-max 3 -H "Connection: close" -K "$CURL_DOWN")
small_complete
ratio "https_download_${SMALL_COUNT}_files_4kib_3_threads_vs_curl_parallel_3" "$p" "$KD"
p=$(best fresh_up run_timed curl -sf --parallel --parallel-max 3 -H "Connection: close" -K "$CURL_UP" -o /dev/null)
ratio "https_upload_${SMALL_COUNT}_files_4kib_3_threads_vs_curl_parallel_3" "$p" "$KU"
h=$(best fresh_out run_timed "$KORVEL" sv download "repo/small/*" "$WORK/out/" --flat=true \
  --threads=3 "--url=$HTTP_SMALL/")
small_complete
ratio "https_download_${SMALL_COUNT}_files_vs_korvel_over_http" "$h" "$KD"
h=$(best fresh_up run_timed "$KORVEL" sv upload "$WORK/data/small/*" repo/up-small/ \
  --threads=3 "--url=$HTTP_UP/")
ratio "https_upload_${SMALL_COUNT}_files_vs_korvel_over_http" "$h" "$KU"
echo "cpu_ms_per_request_https_download_small: $(lowest down)"
echo "cpu_ms_per_request_https_upload_small: $(lowest up)"
echo "tls_sessions_resumed_https_download_small: $(cat "$WORK/resumed.down")"
echo "tls_sessions_resumed_https_upload_small: $(cat "$WORK/resumed.up")"
if [ -n "$BEFORE" ]; then
  small_runs _before "$BEFORE"
  echo "cpu_ms_per_request_https_download_small_before: $(lowest down_before)"
  echo "cpu_ms_per_request_https_upload_small_before: $(lowest up_before)"
  echo "tls_sessions_resumed_https_download_small_before: $(cat "$WORK/resumed.down_before")"
fi

# --- the big file -----------------------------------------------------------------------
big_runs() { # label binary
  local label=$1 bin=$2
  KW=$(best fresh_out measure "big$label" "$bin" sv download repo/big.bin "$WORK/out/" --flat=true \
    --split-count=0 "--url=$S_BIG/")
  cmp -s "$BIG" "$WORK/out/big.bin" || { echo "whole download differs" >&2; exit 1; }
  KR=$(best fresh_out measure "big$label" "$bin" sv download repo/big.bin "$WORK/out/" --flat=true \
    --split-count=3 "--url=$S_BIG/")
  cmp -s "$BIG" "$WORK/out/big.bin" || { echo "ranged download differs" >&2; exit 1; }
  KP=$(best fresh_up measure "big$label" "$bin" sv upload "$BIG" repo/up/ "--url=$S_UP/")
  cmp -s "$BIG" "$NG/up/repo/up/big.bin" || { echo "upload differs" >&2; exit 1; }
}
big_runs "" "$KORVEL"
p=$(best fresh_out run_timed curl -sf -o "$WORK/out/big.bin" "$S_BIG/repo/big.bin")
ratio "https_download_${BIG_LABEL}_whole_vs_curl" "$p" "$KW"
p=$(best fresh_out run_timed rclone_3 "$S_BIG/repo/" "$WORK/out/big.bin")
ratio "https_download_${BIG_LABEL}_3_ranges_vs_rclone_3_streams" "$p" "$KR"
p=$(best fresh_up run_timed digest_then_put "$BIG" "$S_UP/peer/big.bin")
ratio "https_upload_${BIG_LABEL}_with_checksums_vs_openssl_then_curl" "$p" "$KP"
echo "peak_memory_mib: $(peak_mib down up big)"
if [ -n "$BEFORE" ]; then
  big_runs _before "$BEFORE"
  echo "peak_memory_mib_before: $(peak_mib down_before up_before big_before)"
fi
