#!/usr/bin/env bash
# Builds the Debian package of a configured and built tree, checks it with
# lintian (no error allowed), unpacks it and runs the installed korvel once.
# Usage: scripts/check-package.sh [build folder]   (build/release by default)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/release}"

rm -f "$build"/korvel_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/korvel_*.deb)
echo "package: $deb"
dpkg-deb -f "$deb" Depends
recommends=$(dpkg-deb -f "$deb" Recommends)
[ "$recommends" = "bash-completion" ] ||
  { echo "Recommends is '$recommends', not 'bash-completion'" >&2; exit 1; }
lintian --fail-on error "$deb"

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root"
version=$("$root/usr/bin/korvel" --version)
want="korvel version $(dpkg-deb -f "$deb" Version)"
[ "$version" = "$want" ] || { echo "korvel --version printed '$version', not '$want'" >&2; exit 1; }
zcat "$root/usr/share/man/man1/korvel.1.gz" | groff -man -ww -z
for f in usr/share/bash-completion/completions/korvel usr/share/zsh/vendor-completions/_korvel \
  usr/share/fish/vendor_completions.d/korvel.fish usr/bin/korvel-sandbox \
  usr/share/man/man1/korvel-sandbox.1.gz usr/share/doc/korvel/copyright; do
  [ -e "$root/$f" ] || { echo "missing from the package: $f" >&2; exit 1; }
done
echo "installed korvel runs: $version"
