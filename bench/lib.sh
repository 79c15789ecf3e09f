# Helpers of the bench scripts. The timing helpers use WORK (a scratch
# folder), RUNS (runs per figure, best kept) and KORVEL (the binary).

# install_peers PACKAGE...: installs those of the Debian packages that are missing.
install_peers() {
  local missing=() p sudo=""
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

now() { date +%s.%N; }
# Runs a command, gives its time in seconds; fails the script when it fails.
run_timed() {
  local start end
  start=$(now)
  if ! "$@" >"$WORK/last.out" 2>&1; then
    echo "failed: $*" >&2; tail -5 "$WORK/last.out" >&2; exit 1
  fi
  end=$(now)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f", b - a }'
}
# Like run_timed for korvel, recording its peak resident set.
korvel_timed() {
  local t kb
  t=$(run_timed /usr/bin/time -f %M -o "$WORK/rss" "$KORVEL" "$@")
  tail -1 "$WORK/rss" >>"$WORK/peaks"
  echo "$t"
}
# A prepare step that does nothing.
noop() { :; }
# best <prepare-fn> <cmd...>: the smallest time of RUNS runs, prepare before each.
best() {
  local prep=$1; shift
  local b="" t
  for _ in $(seq 1 "$RUNS"); do
    $prep
    t=$("$@") || exit 1
    if [ -z "$b" ] || awk -v t="$t" -v b="$b" 'BEGIN { exit !(t < b) }'; then b=$t; fi
  done
  echo "$b"
}
ratio() { awk -v n="$1" -v p="$2" -v k="$3" 'BEGIN { printf "%s: %.2f\n", n, p / k }'; }
# A port on which nothing listens yet.
free_port() {
  local port
  while :; do
    port=$((20000 + RANDOM % 40000))
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || { echo "$port"; return; }
  done
}
# start_nginx WORKERS CONNECTIONS PORT < SERVER-BLOCKS: writes $NG/nginx.conf with the
# given server blocks (and client_max_body_size lines) inside its http block, starts nginx
# in the background (NGINX_PID) and waits until 127.0.0.1:PORT accepts connections.
start_nginx() {
  local user_line=""
  [ "$(id -u)" -eq 0 ] && user_line="user root root;"
  {
    cat <<CONF
$user_line
daemon off;
worker_processes $1;
pid $NG/nginx.pid;
error_log $NG/error.log;
events { worker_connections $2; }
http {
  access_log off;
  sendfile on;
  client_body_temp_path $NG/body;
  proxy_temp_path $NG/p; fastcgi_temp_path $NG/f; uwsgi_temp_path $NG/u; scgi_temp_path $NG/s;
CONF
    cat
    echo "}"
  } >"$NG/nginx.conf"
  nginx -c "$NG/nginx.conf" &
  NGINX_PID=$!
  for _ in $(seq 1 50); do (exec 3<>"/dev/tcp/127.0.0.1/$3") 2>/dev/null && break; sleep 0.1; done
}

# bench_start NAME [PARENT]: builds the release binaries (KORVEL, SANDBOX),
# makes the scratch folder WORK (PARENT/korvel-NAME.*, PARENT /tmp by default,
# with home, tmp, data and out; readable by the nginx workers) and points HOME
# and TMPDIR into it. At exit the script's own undo step runs
# (BENCH_UNDO, a function name, when set), then NGINX_PID and SANDBOX_PID are
# stopped and WORK is removed. Needs ROOT.
bench_start() {
  cd "$ROOT"
  scripts/install-deps.sh
  cmake --preset release >/dev/null
  cmake --build --preset release >/dev/null
  KORVEL=$ROOT/build/release/korvel
  SANDBOX=$ROOT/build/release/sandbox/korvel-sandbox
  WORK=$(mktemp -d "${2:-/tmp}/korvel-$1.XXXXXX")
  chmod 755 "$WORK"
  NGINX_PID=""
  SANDBOX_PID=""
  trap bench_cleanup EXIT
  mkdir -p "$WORK"/{home,tmp,data,out}
  export HOME=$WORK/home TMPDIR=$WORK/tmp KORVEL_CLI_OFFER_CONFIG=false KORVEL_CLI_LOG_LEVEL=ERROR
}
bench_cleanup() {
  [ -n "${BENCH_UNDO:-}" ] && "$BENCH_UNDO"
  [ -n "$NGINX_PID" ] && kill "$NGINX_PID" 2>/dev/null || true
  [ -n "$SANDBOX_PID" ] && kill "$SANDBOX_PID" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$WORK"
}
# start_sandbox: starts korvel-sandbox on a free port with a new password
# (SB_PASS, user "bench") and waits for its addresses; sandbox_address NAME
# gives one of them ("stavora", "ovento-api", ...).
start_sandbox() {
  SB_PASS=$(openssl rand -hex 12)
  "$SANDBOX" --data "$WORK/sandbox" --port 0 --user bench --password "$SB_PASS" \
    >"$WORK/sandbox.lines" 2>"$WORK/sandbox.err" &
  SANDBOX_PID=$!
  for _ in $(seq 1 100); do
    grep -q '^wardline ' "$WORK/sandbox.lines" 2>/dev/null && return
    sleep 0.1
  done
  echo "korvel-sandbox did not start" >&2
  cat "$WORK/sandbox.err" >&2
  exit 1
}
sandbox_address() { awk -v n="$1" '$1==n{print $2}' "$WORK/sandbox.lines"; }
# An empty output folder, as a prepare step.
fresh_out() { rm -rf "$WORK/out"; mkdir -p "$WORK/out"; }
# make_test_authority DIR: writes an authority of this run (DIR/ca.pem) and a
# certificate it signed for 127.0.0.1 (DIR/server.pem, DIR/server.key).
make_test_authority() {
  local T=$1
  mkdir -p "$T"
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "$T/ca.key" \
    -out "$T/ca.pem" -days 2 -subj "/CN=korvel bench authority" \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "$T/server.key" \
    -out "$T/server.csr" -subj "/CN=127.0.0.1" 2>/dev/null
  printf 'basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\nsubjectAltName=IP:127.0.0.1\n' >"$T/ext"
  openssl x509 -req -in "$T/server.csr" -CA "$T/ca.pem" -CAkey "$T/ca.key" -CAcreateserial \
    -days 2 -extfile "$T/ext" -out "$T/server.pem" 2>/dev/null
}
