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
