#!/usr/bin/env bash
# MD5 and SHA-1 of a warm 1 GiB file: korvel's one-pass digest against
# `openssl dgst -md5` and `openssl dgst -sha1` on the same file, side by side.
# Each tool runs ROUNDS times (best time kept). The last line is
#   digest ratio: X
# where X = korvel time / slower of the two openssl times (lower is better).
# Also times a recursive listing of FILES files matched against a pattern.
#
# Usage: bench/digest.sh [build dir]   (default build/release)
# Environment: SIZE_MIB (1024), ROUNDS (3), FILES (100000), BENCH_DIR (a temp folder).
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build/release}"
driver="$build/bench/korvel_bench_files"
if [ ! -x "$driver" ]; then
  cmake --preset release -S "$root" >/dev/null
  cmake --build "$build" --target korvel_bench_files >/dev/null
fi
size_mib="${SIZE_MIB:-1024}"
rounds="${ROUNDS:-3}"
files="${FILES:-100000}"
work="${BENCH_DIR:-$(mktemp -d "${TMPDIR:-/tmp}/korvel-bench.XXXXXX")}"
trap 'rm -rf "$work"' EXIT

file="$work/data.bin"
head -c "$((size_mib * 1024 * 1024))" /dev/urandom >"$file"
cat "$file" >/dev/null  # warm the page cache

now() { date +%s%N; }
# best_of CMD...: runs CMD rounds times, prints the best wall time in ns.
best_of() {
  local best="" start end t
  for _ in $(seq "$rounds"); do
    start=$(now)
    "$@" >/dev/null 2>&1
    end=$(now)
    t=$((end - start))
    if [ -z "$best" ] || [ "$t" -lt "$best" ]; then best=$t; fi
  done
  echo "$best"
}
secs() { awk -v ns="$1" 'BEGIN { printf "%.3f", ns / 1e9 }'; }

# The digests must agree before the times mean anything.
read -r md5 sha1 size < <("$driver" digest "$file" 2>/dev/null)
want_md5=$(openssl dgst -md5 -r "$file" | cut -d' ' -f1)
want_sha1=$(openssl dgst -sha1 -r "$file" | cut -d' ' -f1)
if [ "$md5" != "$want_md5" ] || [ "$sha1" != "$want_sha1" ]; then
  echo "digest mismatch: korvel $md5 $sha1, openssl $want_md5 $want_sha1" >&2
  exit 1
fi

t_md5=$(best_of openssl dgst -md5 "$file")
t_sha1=$(best_of openssl dgst -sha1 "$file")
t_korvel=$(best_of "$driver" digest "$file")
"$driver" digest "$file" 2>&1 >/dev/null | sed 's/^/korvel /'
slower=$(( t_md5 > t_sha1 ? t_md5 : t_sha1 ))
echo "file: $size bytes, best of $rounds"
echo "openssl dgst -md5:  $(secs "$t_md5") s"
echo "openssl dgst -sha1: $(secs "$t_sha1") s"
echo "korvel md5+sha1:    $(secs "$t_korvel") s"
rm -f "$file"

# Recursive listing: FILES files in 100 folders of 10 subfolders each.
tree="$work/tree"
mkdir -p "$tree"
per_dir=$(( (files + 999) / 1000 ))
for d in $(seq 0 99); do
  for s in $(seq 0 9); do
    mkdir -p "$tree/d$d/s$s"
  done
done
(cd "$tree" && for d in $(seq 0 99); do for s in $(seq 0 9); do
  (cd "d$d/s$s" && seq -f "f%g.jar" 1 "$per_dir" | xargs touch)
done; done)
sync
"$driver" list "$tree" "$tree/*5.jar" >/dev/null 2>&1  # warm the directory cache
t_list=$(best_of "$driver" list "$tree" "$tree/*5.jar")
"$driver" list "$tree" "$tree/*5.jar" 2>&1 >/dev/null | sed 's/^/korvel /'
echo "list and match $((per_dir * 1000)) files: $(secs "$t_list") s"

awk -v k="$t_korvel" -v s="$slower" 'BEGIN { printf "digest ratio: %.3f\n", k / s }'
