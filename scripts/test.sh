#!/usr/bin/env bash
# The one test command: installs dependencies, builds and runs every test.
# Usage: scripts/test.sh [preset]   (release by default; also debug, asan, tsan)
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-release}"

scripts/install-deps.sh
scripts/check-format.sh
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"
ctest --preset "$preset"
# The release build is also packaged, checked with lintian and run from an unpacked copy.
if [ "$preset" = release ]; then
  scripts/check-package.sh "build/$preset"
fi
