#!/usr/bin/env bash
# Transfer benchmark: korvel's DownloadFile, DownloadFileConcurrently and
# UploadFile against curl, rclone and aria2c, all talking to one nginx on
# loopback that serves a warm 1 GiB file from tmpfs (and takes WebDAV PUT).
#
# Prints one line "<figure>: <ratio>" per comparison (korvel's throughput
# divided by the peer's, best of $RUNS runs each; above 1 means korvel is
# faster), then "peak memory <what> <size>: <MiB>" lines measured with
# /usr/bin/time -v. Lines starting with "#" are details for people.
#
# Usage: bench/transfer.sh        (RUNS=3 by default; needs root for apt-get)
set -euo pipefail
cd "$(dirname "$0")/.."
RUNS="${RUNS:-3}"

scripts/install-deps.sh >/dev/null
need=()
for p in nginx rclone aria2 time bc; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || need+=("$p")
done
if [ ${#need[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi

cmake --preset release >/dev/null
cmake --build --preset release --target korvel_bench_transfer >/dev/null
driver=build/release/bench/korvel_bench_transfer

work="$(mktemp -d /dev/shm/korvel-bench.XXXXXX)"
chmod 755 "$work"
cleanup() {
  [ -f "$work/nginx.pid" ] && kill "$(cat "$work/nginx.pid")" 2>/dev/null || true
  sleep 0.2
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/www/up" "$work/out" "$work/tmp" "$work/rclone"

port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
cat >"$work/nginx.conf" <<EOF
user root;
worker_processes 4;
pid $work/nginx.pid;
error_log $work/error.log;
events { worker_connections 256; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  default_type application/octet-stream;
  client_body_temp_path $work/tmp;
  proxy_temp_path $work/tmp;
  fastcgi_temp_path $work/tmp;
  uwsgi_temp_path $work/tmp;
  scgi_temp_path $work/tmp;
  server {
    listen 127.0.0.1:$port;
    root $work/www;
    location /up/ {
      dav_methods PUT;
      client_max_body_size 0;
      client_body_buffer_size 1m;
    }
  }
}
EOF
nginx -p "$work" -c "$work/nginx.conf"
base="http://127.0.0.1:$port"

size=$((1024 * 1024 * 1024))
head -c "$size" /dev/urandom >"$work/www/file.bin"
cat "$work/www/file.bin" >/dev/null
src="$work/www/file.bin"
url="$base/file.bin"

now() { date +%s.%N; }
# best SECONDS of $RUNS runs of a command; removes $work/out/* and uploads between runs.
best() {
  local best="" start end t
  for _ in $(seq "$RUNS"); do
    rm -rf "$work/out/"* "$work/www/up/"*
    start="$(now)"
    "$@" >/dev/null 2>"$work/last.err" || { echo "failed: $*" >&2; cat "$work/last.err" >&2; exit 1; }
    end="$(now)"
    t="$(echo "$end - $start" | bc -l)"
    if [ -z "$best" ] || [ "$(echo "$t < $best" | bc -l)" = 1 ]; then best="$t"; fi
  done
  echo "$best"
}
mibs() { echo "scale=0; $size / 1048576 / $1" | bc -l; }
ratio() { echo "scale=2; $2 / $1" | bc -l | sed 's/^\./0./'; }  # korvel time, peer time

# Correctness first: every tool's output must equal the source.
"$driver" download "$url" "$work/out/check.bin" && cmp -s "$src" "$work/out/check.bin"
"$driver" split "$url" "$work/out/check.bin" "$size" 8 >/dev/null && cmp -s "$src" "$work/out/check.bin"
"$driver" upload "$src" "$base/up/check.bin" && cmp -s "$src" "$work/www/up/check.bin"
rm -f "$work/out/check.bin" "$work/www/up/check.bin"

k_dl="$(best "$driver" download "$url" "$work/out/k.bin")"
c_dl="$(best curl -sf -o "$work/out/c.bin" "$url")"
echo "# download: korvel $(mibs "$k_dl") MiB/s, curl $(mibs "$c_dl") MiB/s"
echo "download vs curl: $(ratio "$k_dl" "$c_dl")"

for n in 3 8; do
  k="$(best "$driver" split "$url" "$work/out/k.bin" "$size" "$n")"
  r="$(best rclone copyto --config /dev/null --http-url "$base" :http:file.bin "$work/out/r.bin" \
    --multi-thread-streams "$n" --multi-thread-cutoff 5M)"
  a="$(best aria2c -q -x "$n" -s "$n" --allow-overwrite=true --auto-file-renaming=false \
    -d "$work/out" -o a.bin "$url")"
  echo "# split $n: korvel $(mibs "$k") MiB/s, rclone $(mibs "$r") MiB/s, aria2c $(mibs "$a") MiB/s"
  echo "split $n vs rclone: $(ratio "$k" "$r")"
  echo "split $n vs aria2c: $(ratio "$k" "$a")"
done

k_up="$(best "$driver" upload "$src" "$base/up/k.bin")"
c_up="$(best curl -sf -T "$src" "$base/up/c.bin")"
echo "# upload: korvel $(mibs "$k_up") MiB/s, curl -T $(mibs "$c_up") MiB/s"
echo "upload vs curl -T: $(ratio "$k_up" "$c_up")"

# Peak memory does not grow with the file: 1 GiB of data, then a sparse 4 GiB file.
truncate -s 4G "$work/www/file4.bin"
peak() {  # prints the maximum resident set size in MiB
  rm -rf "$work/out/"* "$work/www/up/"*
  /usr/bin/time -v "$@" 2>&1 >/dev/null | awk '/Maximum resident set size/ { printf "%.1f\n", $6 / 1024 }'
}
for sample in "1GiB file.bin $size" "4GiB file4.bin $((4 * size))"; do
  read -r label name bytes <<<"$sample"
  echo "peak memory download $label: $(peak "$driver" download "$base/$name" "$work/out/m.bin")"
  echo "peak memory split 3 $label: $(peak "$driver" split "$base/$name" "$work/out/m.bin" "$bytes" 3)"
  echo "peak memory split 8 $label: $(peak "$driver" split "$base/$name" "$work/out/m.bin" "$bytes" 8)"
  echo "peak memory upload $label: $(peak "$driver" upload "$work/www/$name" "$base/up/m.bin")"
done
rm -rf "$work/out/"* "$work/www/up/"*
