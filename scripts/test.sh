#!/usr/bin/env bash
# The one test command: installs dependencies, builds, runs every test and,
# for the release preset, clang-tidy (scripts/check-tidy.sh).
# Usage: scripts/test.sh [preset]   (release by default; also debug, asan, tsan)
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-release}"

scripts/install-deps.sh
scripts/check-format.sh
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"
ctest --preset "$preset"
# The same code under every preset: one lint pass, on the release build, which
# is also packaged, checked with lintian and run from an unpacked copy.
if [ "$preset" = release ]; then
  scripts/check-tidy.sh
  scripts/check-package.sh "build/$preset"
fi
