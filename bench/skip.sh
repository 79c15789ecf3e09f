#!/usr/bin/env bash
# How fast sv download decides that local files are already the artifacts:
# the skip test against reading the same files for their SHA-1 with the usual
# tools. Each figure is "<figure>: <ratio>", the peer's time divided by
# korvel's (1.00 means as fast, above 1 faster):
#   skip_1gib_vs_openssl_sha1            one unchanged 1 GiB file
#   skip_2000_files_vs_sha1sum_3_procs   an unchanged tree, sha1sum on 3 processes
# The query answers come from nginx on 127.0.0.1 (static files); the artifacts
# themselves are not served, so a download that does not skip fails the run.
#
#   BENCH_BIG_MIB (1024)  BENCH_TREE_COUNT (2000)  BENCH_TREE_KIB (256)  BENCH_RUNS (3, best of)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BIG_MIB=${BENCH_BIG_MIB:-1024}
TREE_COUNT=${BENCH_TREE_COUNT:-2000}
TREE_KIB=${BENCH_TREE_KIB:-256}
RUNS=${BENCH_RUNS:-3}

# shellcheck source=bench/lib.sh
source "$ROOT/bench/lib.sh"
install_peers nginx openssl time

bench_start skipbench
mkdir -p "$WORK/data/tree"

# --- data and the query answers -------------------------------------------------
BIG=$WORK/data/big.bin
head -c $((BIG_MIB * 1024 * 1024)) /dev/urandom >"$BIG"
for i in $(seq -w 1 "$TREE_COUNT"); do head -c $((TREE_KIB * 1024)) /dev/urandom >"$WORK/data/tree/f$i"; done
NG=$WORK/nginx
mkdir -p "$NG"/{big,tree}/api/search
item() { # repo-path name file
  printf '{"repo":"repo","path":"%s","name":"%s","actual_md5":"%s","actual_sha1":"%s","size":%s}' \
    "$1" "$2" "$(openssl dgst -md5 -r "$3" | cut -d' ' -f1)" "$(openssl dgst -sha1 -r "$3" | cut -d' ' -f1)" \
    "$(stat -c %s "$3")"
}
printf '{"results":[%s]}' "$(item . big.bin "$BIG")" >"$NG/big/api/search/uql"
{
  printf '{"results":['
  sep=""
  for f in "$WORK"/data/tree/*; do printf '%s%s' "$sep" "$(item tree "$(basename "$f")" "$f")"; sep=","; done
  printf ']}'
} >"$NG/tree/api/search/uql"

P_BIG=$(free_port); P_TREE=$(free_port)
start_nginx 2 1024 "$P_TREE" <<CONF
  server { listen 127.0.0.1:$P_BIG; root $NG/big;
    location = /api/search/uql { error_page 405 =200 \$uri; } }
  server { listen 127.0.0.1:$P_TREE; root $NG/tree;
    location = /api/search/uql { error_page 405 =200 \$uri; } }
CONF

# --- figures ---------------------------------------------------------------------
cat "$BIG" "$WORK"/data/tree/* >/dev/null  # warm the page cache for every reader
sha1sum_3() { find "$WORK/data/tree" -type f -print0 | xargs -0 -P3 -n $(((TREE_COUNT + 2) / 3)) sha1sum >/dev/null; }

k=$(best noop korvel_timed sv download repo/big.bin "$WORK/data/" --flat=true "--url=http://127.0.0.1:$P_BIG/")
p=$(best noop run_timed openssl dgst -sha1 "$BIG")
ratio "skip_${BIG_MIB}mib_vs_openssl_sha1" "$p" "$k"

k=$(best noop korvel_timed sv download "repo/tree/*" "$WORK/data/tree/" --flat=true --threads=3 "--url=http://127.0.0.1:$P_TREE/")
p=$(best noop run_timed sha1sum_3)
ratio "skip_${TREE_COUNT}_files_vs_sha1sum_3_procs" "$p" "$k"
