#!/usr/bin/env bash
# Installs what building needs on a Debian machine, and with the options what
# testing (--tests), building with clang (--clang), checking the Debian package
# (--package) or everything that CI does (--ci) needs, or what the speed
# comparisons in bench/ use (--bench: the benchmark library, the peers unzip
# and 7-Zip, strace, a static C library); packages already present are left
# alone. Python's headers (python3-dev) let the Python module be built and
# tested, pkg-config lets the package check build a caller of the installed
# library, lintian checks the packages.
#   tools/prerequisites.sh [--tests] [--clang] [--package] [--ci] [--bench]
set -euo pipefail

packages=(cmake make g++)
for option in "$@"; do
  case "$option" in
    --tests) packages+=(libgtest-dev unzip tmux bzip2 python3-dev pkg-config) ;;
    --clang) packages+=(clang) ;;
    --package) packages+=(dpkg-dev lintian groff-base man-db pkg-config) ;;
    --bench) packages+=(libbenchmark-dev unzip 7zip strace time util-linux libc6-dev gcc) ;;
    --ci) packages+=(libgtest-dev unzip tmux bzip2 clang libclang-rt-14-dev libbenchmark-dev
                     clang-format clang-tidy groff-base man-db python3-dev pkg-config dpkg-dev
                     lintian) ;;
    *) echo "prerequisites.sh: unknown option $option" >&2; exit 2 ;;
  esac
done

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
