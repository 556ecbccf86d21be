#!/usr/bin/env bash
# Runs clang-tidy with the committed .clang-tidy over every source of src/,
# with the compile database of a clang++ build of its own (build-tidy); any
# warning fails. Quiet when there is none.
#   tools/check-tidy.sh
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-tidy -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
  -DPELVORO_TESTS=OFF >/dev/null
log="$(mktemp)"
status=0
run-clang-tidy -quiet -p build-tidy -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" "$PWD/src/" \
  >"$log" 2>&1 || status=1
if [ "$status" -ne 0 ] || grep -qE "(warning|error):" "$log"; then
  grep -E -A3 "(warning|error):" "$log" || cat "$log"
  rm -f "$log"
  exit 1
fi
rm -f "$log"
echo "clang-tidy: no warning in src/"
