#!/usr/bin/env bash
# Installs every Debian package that building, testing and the demo need.
# Idempotent: when everything is present it changes nothing and asks no registry.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config ccache clang
  libcurl4-openssl-dev libssl-dev libssh-dev libre2-dev nlohmann-json3-dev
  libgtest-dev libgmock-dev googletest libcpp-httplib-dev libsqlite3-dev zlib1g-dev
  openssl openssh-server openssh-client curl gnupg clang-format clang-tidy
  groff-base dpkg-dev lintian zsh fish
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
echo "installing: ${missing[*]}"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
