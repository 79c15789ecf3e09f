#!/usr/bin/env bash
# How fast korvel sv search reads, prints and exits on a large answer, and
# how much memory it takes: a canned answer of BENCH_SEARCH_ITEMS items
# (200,000 by default) served by a small local fake server on 127.0.0.1.
#
# Prints the item count, the answer size, the best wall time of
# BENCH_RUNS runs (3 by default) and the largest resident set. Nothing here
# is part of the test suite.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
ITEMS=${BENCH_SEARCH_ITEMS:-200000}
RUNS=${BENCH_RUNS:-3}

cd "$ROOT"
scripts/install-deps.sh
command -v python3 >/dev/null || { echo "python3 is needed for the fake server" >&2; exit 1; }
[ -x /usr/bin/time ] || {
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get install -y -qq --no-install-recommends time >/dev/null
}
cmake --preset release >/dev/null
cmake --build --preset release >/dev/null
KORVEL=$ROOT/build/release/korvel

WORK=$(mktemp -d /tmp/korvel-bench-search.XXXXXX)
SERVER_PID=""
cleanup() {
  [ -n "$SERVER_PID" ] && kill "$SERVER_PID" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT
mkdir -p "$WORK/home" "$WORK/tmp"
export HOME=$WORK/home TMPDIR=$WORK/tmp KORVEL_CLI_OFFER_CONFIG=false

# The canned answer: items spread over folders, with checksums and sizes
# like a real server's.
python3 - "$ITEMS" >"$WORK/answer.json" <<'PY'
import sys, hashlib
n = int(sys.argv[1])
out = sys.stdout
out.write('{"results": [')
for i in range(n):
    md5 = hashlib.md5(str(i).encode()).hexdigest()
    sha1 = hashlib.sha1(str(i).encode()).hexdigest()
    path = "." if i % 10 == 0 else "builds/%d/sub%d" % (i // 1000, i % 7)
    out.write('%s{"repo":"bench-repo","path":"%s","name":"artifact-%07d.zip",'
              '"actual_md5":"%s","actual_sha1":"%s","size":%d}' %
              ("," if i else "", path, i, md5, sha1, 1000 + i))
out.write('],"range":{"start_pos":0,"end_pos":%d,"total":%d}}' % (n, n))
PY

# The fake server: GET answers the ping, POST api/search/uql the canned answer.
cat >"$WORK/server.py" <<'PY'
import http.server, sys
answer = open(sys.argv[1], "rb").read()
class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *args): pass
    def reply(self, body):
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)
    def do_GET(self): self.reply(b"OK")
    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", 0)))
        self.reply(answer)
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
PY
python3 "$WORK/server.py" "$WORK/answer.json" >"$WORK/port" &
SERVER_PID=$!
for _ in $(seq 1 100); do [ -s "$WORK/port" ] && break; sleep 0.1; done
PORT=$(head -1 "$WORK/port")
[ -n "$PORT" ] || { echo "the fake server did not start" >&2; exit 1; }

best=""
peak=0
for _ in $(seq 1 "$RUNS"); do
  /usr/bin/time -f "%e %M" -o "$WORK/time" \
    "$KORVEL" sv search "bench-repo/*.zip" --url "http://127.0.0.1:$PORT/" >"$WORK/out.json"
  read -r secs kib <"$WORK/time"
  if [ -z "$best" ] || awk -v a="$secs" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$secs; fi
  [ "$kib" -gt "$peak" ] && peak=$kib
done

printed=$(grep -c '^    "path": ' "$WORK/out.json")
[ "$printed" -eq "$ITEMS" ] || { echo "printed $printed paths, expected $ITEMS" >&2; exit 1; }
echo "items: $ITEMS"
echo "answer_bytes: $(stat -c %s "$WORK/answer.json")"
echo "output_bytes: $(stat -c %s "$WORK/out.json")"
echo "best_wall_seconds: $best"
echo "peak_rss_mib: $(awk -v k="$peak" 'BEGIN { printf "%.1f", k / 1024 }')"
