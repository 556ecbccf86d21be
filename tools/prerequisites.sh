#!/usr/bin/env bash
# Installs what building (and, with --tests or --ci, testing) needs on a
# Debian machine; packages already present are left alone.
set -euo pipefail

packages=(cmake make g++)
case "${1:-}" in
  --tests) packages+=(libgtest-dev unzip tmux bzip2) ;;
  --ci) packages+=(libgtest-dev unzip tmux bzip2 clang libclang-rt-14-dev libbenchmark-dev) ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
as_root=()
[ "$(id -u)" -ne 0 ] && as_root=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" apt-get install -y -qq "${missing[@]}"
