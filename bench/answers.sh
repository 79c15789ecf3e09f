#!/usr/bin/env bash
# Peak memory (maximum resident set, from /usr/bin/time -v) and wall time of
# korvel against oversized answers on loopback, from bench/answers_main.cpp:
#   ov ps of a 1 GiB answer, ov ps of an answer without end, ov pd refused
#   with a 200 MiB "message", and ov pd refused with an error body without end.
# Each line: "<case>: <peak KiB> KiB, <wall time>, exit <status>, <bytes on stdout>".
#
# BEFORE=<another korvel binary> measures that binary too, for a comparison.
# It runs under a limit of LIMIT_GIB GiB of address space (default 12) and
# each command under a time limit of LIMIT_S seconds (default 300), since a
# client without bounds grows without end on the endless answers.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
LIMIT_GIB=${LIMIT_GIB:-12}
LIMIT_S=${LIMIT_S:-300}

# shellcheck source=bench/lib.sh
source "$ROOT/bench/lib.sh"
install_peers time

bench_start answers
SERVER_PID=""
stop_server() { [ -n "$SERVER_PID" ] && kill "$SERVER_PID" 2>/dev/null || true; }
BENCH_UNDO=stop_server
"$ROOT/build/release/bench/korvel_bench_answers" >"$WORK/port" &
SERVER_PID=$!
for _ in $(seq 1 50); do [ -s "$WORK/port" ] && break; sleep 0.1; done
API=http://127.0.0.1:$(head -1 "$WORK/port")/api/

measure() { # label binary args...
  local label=$1 bin=$2 status=0; shift 2
  (ulimit -v $((LIMIT_GIB * 1024 * 1024))
   KORVEL_CLI_OVENTO_API_URL=$API /usr/bin/time -v -o "$WORK/time" \
     timeout "$LIMIT_S" "$bin" ov "$@" --user=u --key=k >"$WORK/stdout" 2>/dev/null) || status=$?
  local rss wall
  rss=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$WORK/time")
  wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {print $2}' "$WORK/time")
  printf '%s: %s KiB, %s, exit %s, %s bytes on stdout\n' "$label" "$rss" "$wall" "$status" \
    "$(stat -c %s "$WORK/stdout")"
  grep -m1 "^\[Error:\]" "$WORK/stdout" | cut -c1-160 || true
}

for which in ${BEFORE:+before} after; do
  bin=$KORVEL
  [ "$which" = before ] && bin=$BEFORE
  measure "$which ov ps 1gib" "$bin" ps s/r/big
  KORVEL_CLI_STALL_TIMEOUT_SECONDS=5 measure "$which ov ps endless" "$bin" ps s/r/endless
  measure "$which ov pd 200mib message" "$bin" pd s/r/message --quiet=true
  measure "$which ov pd endless error body" "$bin" pd s/r/drip --quiet=true
done
