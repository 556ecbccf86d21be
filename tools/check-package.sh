#!/usr/bin/env bash
# Builds the release program, checks what `cmake --install` puts where, makes
# the Debian packages with cpack, has lintian check each (any error fails), and
# tries it as a user would: installed with
# dpkg -i, the installed pelvoro run on the example archive from another
# directory, `man pelvoro` (English and Spanish), then removed again. Where it
# cannot install (not root, no dpkg, or a pelvoro package already installed),
# it unpacks the package into a scratch directory instead, and says so.
set -euo pipefail
cd "$(dirname "$0")/.."
source="$PWD"
build=build-package
jobs="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
bash tools/prerequisites.sh --package
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DPELVORO_TESTS=OFF -DPELVORO_SANITIZE=OFF \
  -DPELVORO_PORTABLE=OFF >/dev/null
cmake --build "$build" -j"$jobs" --target pelvoro >/dev/null
cmake --build "$build" -j"$jobs" >/dev/null  # the library and the Python module too

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
fail() { echo "check-package.sh: $*" >&2; exit 1; }

# The files of an installation under a prefix.
cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
for file in bin/pelvoro share/man/man1/pelvoro.1.gz share/man/es/man1/pelvoro.1.gz \
    share/doc/pelvoro/README.md share/doc/pelvoro/LICENSE share/doc/pelvoro/copyright \
    share/doc/pelvoro/changelog.gz share/doc/pelvoro/docs/host.md \
    share/doc/pelvoro/docs/architecture.md share/doc/pelvoro/docs/testing.md \
    share/doc/pelvoro/docs/performance.md share/doc/pelvoro/docs/library.md \
    share/doc/pelvoro/docs/collections.md \
    share/lintian/overrides/pelvoro; do
  [ -f "$scratch/prefix/$file" ] || fail "cmake --install put no $file"
done
# Every document the README links to is installed beside it, and so is every
# document those link to.
for link in $(grep -o '](docs/[a-z]*\.md' README.md | sed 's/^](//' | sort -u) \
    $(cd docs && grep -oh '](\([a-z]*\.md\)' ./*.md | sed 's/^](/docs\//' | sort -u); do
  [ -f "$scratch/prefix/share/doc/pelvoro/$link" ] || fail "a document links to $link, not installed"
done
# The manual page names the installed documents where they are.
zcat "$scratch/prefix/share/man/man1/pelvoro.1.gz" | grep -q 'share/doc/pelvoro/docs/host.md' ||
  fail "the manual page does not name share/doc/pelvoro/docs/host.md"
echo "cmake --install: bin/pelvoro, both manual pages (gzip), README.md, docs/, LICENSE, copyright, changelog"

# --- The library's packages: what they install, and callers built on them ---
python_module=no
[ -n "$(find "$build/python" -name '_pelvoro*.so' 2>/dev/null)" ] && python_module=yes
for file in include/pelvoro.h lib/libpelvoro.so.1 lib/libpelvoro.so lib/libpelvoro.a \
    lib/pkgconfig/pelvoro.pc lib/cmake/pelvoro/pelvoroConfig.cmake \
    share/doc/libpelvoro-dev/library.md; do
  [ -e "$scratch/prefix/$file" ] || fail "cmake --install put no $file"
done
if [ "$python_module" = yes ]; then
  [ -f "$scratch/prefix/lib/python3/dist-packages/pelvoro/__init__.py" ] ||
    fail "cmake --install put no Python package"
fi
echo "cmake --install: the library, its header, pelvoro.pc and the CMake package"

# Builds the example caller against the library under a prefix, through
# pkg-config and through find_package (shared and static), runs each on the
# example archive from another directory, and reads the archive with the
# Python module (where it was built) through zipfile.
try_library() {
  local prefix="$1" where="$scratch/library-$2" library_path=""
  mkdir -p "$where"
  [ "$prefix" != /usr ] && library_path="$prefix/lib"
  local flags
  flags="$(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --cflags --libs pelvoro)" ||
    fail "pkg-config finds no pelvoro under $prefix"
  # shellcheck disable=SC2086
  cc -Wall -Wextra -Werror -o "$where/unpack-pc" "$source/examples/library/unpack.c" $flags \
    -lpthread || fail "the example does not build through pkg-config under $prefix"
  cmake -S "$source/examples/library" -B "$where/build" -DCMAKE_PREFIX_PATH="$prefix" \
    >/dev/null || fail "find_package(pelvoro) fails under $prefix"
  cmake --build "$where/build" >/dev/null || fail "the find_package example does not build"
  local program
  for program in "$where/unpack-pc" "$where/build/unpack" "$where/build/unpack-static"; do
    rm -rf "$where/out" && mkdir "$where/out"
    (cd "$where" && LD_LIBRARY_PATH="$library_path" "$program" "$source/examples/EJEMPLO.ZIP" out \
      >/dev/null) || fail "$program failed on the example archive"
    diff -r "$source/examples/ejemplo" "$where/out" >/dev/null ||
      fail "$program did not decode the example archive exactly"
  done
  echo "libpelvoro under $prefix: pkg-config, find_package and the static library decode the example"
  [ "$python_module" = yes ] || return 0
  (cd "$where" && PYTHONPATH="$prefix/lib/python3/dist-packages" PYTHONDONTWRITEBYTECODE=1 \
    /usr/bin/python3 - "$source/examples/EJEMPLO.ZIP" "$source/examples/ejemplo" <<'PYTHON'
import os, sys, zipfile
import pelvoro
assert pelvoro.__file__.startswith(os.environ["PYTHONPATH"] or "/usr/lib/python3/"), pelvoro.__file__
with zipfile.ZipFile(sys.argv[1]) as zf:
    names = zf.namelist()
    for name in names:
        with open(os.path.join(sys.argv[2], name), "rb") as original:
            assert pelvoro.read(zf, name) == original.read(), name
assert sorted(names) == sorted(os.listdir(sys.argv[2]))
PYTHON
  ) || fail "the Python module under $prefix did not read the example archive exactly"
  echo "python3 -c 'import pelvoro' under $prefix: the example archive read exactly"
}
try_library "$scratch/prefix" prefix

rm -f "$build"/*.deb
(cd "$build" && cpack -G DEB >/dev/null)
package="$(ls "$build"/pelvoro_*.deb)"
library_packages=("$(ls "$build"/libpelvoro1_*.deb)" "$(ls "$build"/libpelvoro-dev_*.deb)")
[ "$python_module" = yes ] && library_packages+=("$(ls "$build"/python3-pelvoro_*.deb)")
for deb in "${library_packages[@]}"; do
  echo "Package: $deb"
  dpkg-deb --info "$deb" | sed -n 's/^ \(Package\|Depends\):/  \1:/p'
done
echo "Package: $package"
dpkg-deb --info "$package" | sed -n 's/^ \(Package\|Version\|Architecture\|Depends\|Maintainer\):/  \1:/p'

# lintian: no error on any of the packages. Its notes (warnings and below)
# are shown, not failed on.
lintian_log="$scratch/lintian.log"
for deb in "$package" "${library_packages[@]}"; do
  if ! lintian --fail-on error "$deb" >"$lintian_log" 2>&1; then
    grep -v "running with root privileges" "$lintian_log" >&2
    fail "lintian reports errors on $deb"
  fi
  grep -v "running with root privileges" "$lintian_log" || true
done
dpkg-deb -x "$package" "$scratch/inspected"
! readelf -S "$scratch/inspected/usr/bin/pelvoro" | grep -q '\.symtab' || fail "the packaged pelvoro is not stripped"
echo "lintian: no error on any package; the packaged program is stripped"

# Extracts the example archive with the given program in a directory of its
# own and compares what it wrote with the texts the archive was made from.
try_example() {
  local program="$1" where="$scratch/run-$2"
  mkdir -p "$where"
  (cd "$where" && "$program" "$source/examples/EJEMPLO.ZIP" </dev/null >"$scratch/example.log") ||
    fail "$program ended with status $? on the example archive"
  diff -r "$source/examples/ejemplo" "$where" >/dev/null ||
    fail "$program did not extract the example archive exactly"
  echo "$program: the example archive extracted exactly, from another directory"
}

# Renders a manual page with man, checking that the page of the language
# expected (the heading of its first section) comes out.
try_manual() {
  local heading="$1" rendered
  shift
  rendered="$(MANPAGER=cat MANWIDTH=80 man "$@" 2>&1)" || fail "man $* failed: $rendered"
  grep -q "PELVORO(1)" <<<"$rendered" && grep -qx "$heading" <<<"$rendered" ||
    fail "man $* rendered no PELVORO(1) page with $heading"
  echo "man $*: renders ($(wc -l <<<"$rendered") lines)"
}

installable=yes
if [ "$(id -u)" -ne 0 ]; then
  installable="no: not root"
elif ! command -v dpkg >/dev/null; then
  installable="no: no dpkg"
elif dpkg -s pelvoro >/dev/null 2>&1; then
  installable="no: a pelvoro package is installed already, and stays"
elif dpkg -s libpelvoro1 >/dev/null 2>&1 || dpkg -s libpelvoro-dev >/dev/null 2>&1 ||
    dpkg -s python3-pelvoro >/dev/null 2>&1; then
  installable="no: a libpelvoro package is installed already, and stays"
fi
removed_packages=(python3-pelvoro libpelvoro-dev libpelvoro1 pelvoro)

if [ "$installable" = yes ]; then
  dpkg -i "$package" "${library_packages[@]}" >/dev/null
  trap 'dpkg -P "${removed_packages[@]}" >/dev/null 2>&1 || true; rm -rf "$scratch"' EXIT
  [ "$(command -v pelvoro)" = /usr/bin/pelvoro ] || fail "dpkg -i installed no /usr/bin/pelvoro"
  try_example pelvoro installed
  if [ -f /usr/share/man/man1/pelvoro.1.gz ]; then
    try_manual NAME pelvoro
    try_manual NOMBRE -L es pelvoro
  elif grep -qs "^path-exclude.*/usr/share/man" /etc/dpkg/dpkg.cfg.d/*; then
    # A minimized system (dpkg told to leave out manual pages): the package's own pages instead.
    echo "dpkg leaves manual pages out on this system; rendering the package's pages instead"
    dpkg-deb -x "$package" "$scratch/unpacked"
    try_manual NAME -l "$scratch/unpacked/usr/share/man/man1/pelvoro.1.gz"
    try_manual NOMBRE -l "$scratch/unpacked/usr/share/man/es/man1/pelvoro.1.gz"
  else
    fail "dpkg -i installed no /usr/share/man/man1/pelvoro.1.gz"
  fi
  try_library /usr installed
  dpkg -P "${removed_packages[@]}" >/dev/null
  trap 'rm -rf "$scratch"' EXIT
  for name in "${removed_packages[@]}"; do
    ! dpkg -s "$name" >/dev/null 2>&1 || fail "dpkg -P left $name installed"
  done
  [ ! -e /usr/include/pelvoro.h ] && [ ! -e /usr/lib/libpelvoro.so.1 ] ||
    fail "dpkg -P left the library behind"
  [ ! -e /usr/bin/pelvoro ] || fail "dpkg -P left /usr/bin/pelvoro behind"
  ! dpkg -s pelvoro >/dev/null 2>&1 || fail "dpkg -P left the package installed"
  echo "Package: installed, run and removed cleanly"
else
  echo "Package not installed ($installable); unpacked into a scratch directory instead"
  dpkg-deb -x "$package" "$scratch/unpacked"
  try_example "$scratch/unpacked/usr/bin/pelvoro" unpacked
  try_manual NAME -l "$scratch/unpacked/usr/share/man/man1/pelvoro.1.gz"
  try_manual NOMBRE -l "$scratch/unpacked/usr/share/man/es/man1/pelvoro.1.gz"
  for deb in "${library_packages[@]}"; do dpkg-deb -x "$deb" "$scratch/unpacked"; done
  try_library "$scratch/unpacked/usr" unpacked
fi
