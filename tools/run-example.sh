#!/usr/bin/env bash
# Builds pelvoro and extracts the example archive into a fresh directory.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/prerequisites.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELVORO_TESTS=OFF >/dev/null
cmake --build build -j"$(nproc)" --target pelvoro
rm -rf ejemplo-salida
mkdir ejemplo-salida
./build/pelvoro examples/EJEMPLO.ZIP ejemplo-salida
ls -l ejemplo-salida
