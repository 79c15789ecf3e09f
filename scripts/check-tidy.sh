#!/usr/bin/env bash
# Runs clang-tidy (.clang-tidy) over the sources of src/ and sandbox/src that
# the release build compiles, in parallel; fails on any warning.
# Needs the configured release build: cmake --preset release
# Usage: scripts/check-tidy.sh [jobs]   (all cores by default)
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
build=build/release
jobs="${1:-$(nproc)}"

if [ ! -f "$build/compile_commands.json" ]; then
  echo "no $build/compile_commands.json: run cmake --preset release first" >&2
  exit 1
fi

# Every translation unit of the build below the two folders, largest first
# so that the long ones do not start last.
mapfile -t files < <(
  sed -n 's/^ *"file": "\(.*\)",\{0,1\}$/\1/p' "$build/compile_commands.json" |
    grep -E "^$root/(src|sandbox/src)/" | sort -u | xargs -r ls -S)
if [ ${#files[@]} -eq 0 ]; then
  echo "no sources of src/ or sandbox/src in $build/compile_commands.json" >&2
  exit 1
fi

if ! printf '%s\0' "${files[@]}" |
  xargs -0 -P "$jobs" -n 1 clang-tidy -p "$build" --quiet; then
  echo "clang-tidy found problems (see above)" >&2
  exit 1
fi
echo "clang-tidy: ${#files[@]} files clean"
