#!/usr/bin/env bash
# Builds the release program, checks what `cmake --install` puts where, makes
# the Debian package with cpack, has lintian check it (any error fails), and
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

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
fail() { echo "check-package.sh: $*" >&2; exit 1; }

# The files of an installation under a prefix.
cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
for file in bin/pelvoro share/man/man1/pelvoro.1.gz share/man/es/man1/pelvoro.1.gz \
    share/doc/pelvoro/README.md share/doc/pelvoro/LICENSE share/doc/pelvoro/copyright \
    share/doc/pelvoro/changelog.gz share/doc/pelvoro/docs/host.md \
    share/doc/pelvoro/docs/architecture.md share/doc/pelvoro/docs/testing.md \
    share/doc/pelvoro/docs/performance.md share/lintian/overrides/pelvoro; do
  [ -f "$scratch/prefix/$file" ] || fail "cmake --install put no $file"
done
# Every document the README links to is installed beside it.
for link in $(grep -o '](docs/[a-z]*\.md' README.md | sed 's/^](//' | sort -u); do
  [ -f "$scratch/prefix/share/doc/pelvoro/$link" ] || fail "the README links to $link, not installed"
done
# The manual page names the installed documents where they are.
zcat "$scratch/prefix/share/man/man1/pelvoro.1.gz" | grep -q 'share/doc/pelvoro/docs/host.md' ||
  fail "the manual page does not name share/doc/pelvoro/docs/host.md"
echo "cmake --install: bin/pelvoro, both manual pages (gzip), README.md, docs/, LICENSE, copyright, changelog"

rm -f "$build"/pelvoro_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
package="$(ls "$build"/pelvoro_*.deb)"
echo "Package: $package"
dpkg-deb --info "$package" | sed -n 's/^ \(Package\|Version\|Architecture\|Depends\|Maintainer\):/  \1:/p'

# lintian: no error. Its notes (warnings and below) are shown, not failed on.
lintian_log="$scratch/lintian.log"
if ! lintian --fail-on error "$package" >"$lintian_log" 2>&1; then
  grep -v "running with root privileges" "$lintian_log" >&2
  fail "lintian reports errors on $package"
fi
grep -v "running with root privileges" "$lintian_log" || true
dpkg-deb -x "$package" "$scratch/inspected"
! readelf -S "$scratch/inspected/usr/bin/pelvoro" | grep -q '\.symtab' || fail "the packaged pelvoro is not stripped"
echo "lintian: no error; the packaged program is stripped"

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
fi

if [ "$installable" = yes ]; then
  dpkg -i "$package" >/dev/null
  trap 'dpkg -r pelvoro >/dev/null 2>&1 || true; rm -rf "$scratch"' EXIT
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
  dpkg -r pelvoro >/dev/null
  trap 'rm -rf "$scratch"' EXIT
  [ ! -e /usr/bin/pelvoro ] || fail "dpkg -r left /usr/bin/pelvoro behind"
  ! dpkg -s pelvoro >/dev/null 2>&1 || fail "dpkg -r left the package installed"
  echo "Package: installed, run and removed cleanly"
else
  echo "Package not installed ($installable); unpacked into a scratch directory instead"
  dpkg-deb -x "$package" "$scratch/unpacked"
  try_example "$scratch/unpacked/usr/bin/pelvoro" unpacked
  try_manual NAME -l "$scratch/unpacked/usr/share/man/man1/pelvoro.1.gz"
  try_manual NOMBRE -l "$scratch/unpacked/usr/share/man/es/man1/pelvoro.1.gz"
fi
