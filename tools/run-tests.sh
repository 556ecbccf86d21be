#!/usr/bin/env bash
# Builds everything and runs the whole test suite; it fails when a test fails
# and when no test ran at all. Each kind of build has a directory of its own,
# configured with every option it needs, and is brought up to date first.
#   tools/run-tests.sh             g++, build-tests
#   tools/run-tests.sh --sanitize  with the address and undefined-behaviour sanitizers
#   tools/run-tests.sh --clang     with clang++
#   tools/run-tests.sh --portable  the plain C++ paths instead of the assembly and SIMD ones
# The options combine (the directory is named after them). PELVORO_CORPUS_DIR,
# when set, names the real-archive corpus; by default ../shared/corpus, and the
# corpus tests are skipped without it.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=build-tests
options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELVORO_TESTS=ON -DPELVORO_SANITIZE=OFF
         -DPELVORO_PORTABLE=OFF)
compilers=(-DCMAKE_CXX_COMPILER=g++)
needs=(--tests)
for option in "$@"; do
  case "$option" in
    --sanitize) dir+=-sanitize; options+=(-DPELVORO_SANITIZE=ON) ;;
    --portable) dir+=-portable; options+=(-DPELVORO_PORTABLE=ON) ;;
    --clang) dir+=-clang; compilers=(-DCMAKE_CXX_COMPILER=clang++); needs+=(--clang) ;;
    *) echo "run-tests.sh: unknown option $option" >&2; exit 2 ;;
  esac
done
bash tools/prerequisites.sh "${needs[@]}"
if [ -n "${PELVORO_CORPUS_DIR:-}" ]; then
  options+=(-DPELVORO_CORPUS_DIR="$PELVORO_CORPUS_DIR")
else
  options+=(-UPELVORO_CORPUS_DIR)  # back to the default
fi
cmake -S . -B "$dir" "${compilers[@]}" "${options[@]}" >/dev/null
corpus="$(sed -n 's/^PELVORO_CORPUS_DIR:PATH=//p' "$dir/CMakeCache.txt")"
if [ -f "$corpus/MANIFEST.tsv" ]; then
  echo "Real-archive corpus: $corpus"
else
  echo "No real-archive corpus at $corpus: the tests that read it are skipped"
fi
cmake --build "$dir" -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
cd "$dir"
ctest --output-on-failure --no-tests=error -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" </dev/null
