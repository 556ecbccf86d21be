#!/usr/bin/env bash
# Builds pelvoro and extracts the example archive into a fresh directory. The
# build directory is this script's own (build-example), so that no option of
# another build can change what it runs.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/prerequisites.sh
cmake -S . -B build-example -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELVORO_TESTS=OFF >/dev/null
cmake --build build-example -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" --target pelvoro
rm -rf ejemplo-salida
mkdir ejemplo-salida
./build-example/pelvoro examples/EJEMPLO.ZIP ejemplo-salida
ls -l ejemplo-salida
