#!/usr/bin/env bash
# Builds the fuzz targets (with clang, when not built yet) and runs each one
# for SECONDS seconds (default 60) from fresh seeds: the writer's output and
# the archives of the shared corpus, copied into a temporary directory. Any
# crash, sanitizer report, leak or timeout fails the run; the input that
# caused it is kept in the build directory, under fuzz/findings/.
#   fuzz/run-all.sh [SECONDS] [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
shift || true
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(unshrink unreduce explode tree walk library)

build="${PELVORO_FUZZ_BUILD:-build-fuzz}"
corpus="${PELVORO_CORPUS_DIR:-../shared/corpus}"
if [ ! -f "$build/CMakeCache.txt" ]; then
  CC=clang CXX=clang++ cmake -S . -B "$build" -DPELVORO_FUZZ=ON -DPELVORO_TESTS=OFF \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" >/dev/null

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
if [ -d "$corpus" ]; then
  "$build/fuzz/fuzz_seeds" "$work/seeds" "$corpus"
else
  "$build/fuzz/fuzz_seeds" "$work/seeds"
fi
mkdir -p "$build/fuzz/findings"

failed=0
for target in "${targets[@]}"; do
  # Short inputs keep a stream of long strings quick; the walk explores more
  # with small archives of a few entries than with whole large ones.
  max_len=16384
  [ "$target" = walk ] && max_len=8192
  mkdir -p "$work/run-$target"
  echo "== fuzz_$target for ${seconds}s"
  if ! "$build/fuzz/fuzz_$target" "$work/run-$target" "$work/seeds/$target" \
      -max_total_time="$seconds" -max_len="$max_len" -timeout=20 -rss_limit_mb=2048 \
      -artifact_prefix="$build/fuzz/findings/$target-" -print_final_stats=1 \
      >"$work/$target.log" 2>&1; then
    failed=1
    echo "fuzz_$target: finding"
    grep -E "ERROR|SUMMARY|Test unit written" "$work/$target.log" || tail -n 30 "$work/$target.log"
  fi
  grep -E "^#[0-9]+[[:space:]]+DONE|stat::number_of_executed_units" "$work/$target.log" || true
done
exit "$failed"
