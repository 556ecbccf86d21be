#!/usr/bin/env bash
# Checks that every C++ source is formatted as the committed .clang-format
# says: lists the files that differ and fails when there is any. With --fix,
# formats them in place instead.
#   tools/check-format.sh [--fix]
set -euo pipefail
cd "$(dirname "$0")/.."
if ! command -v clang-format >/dev/null; then
  echo "check-format.sh: clang-format is not installed (Debian: apt-get install clang-format)" >&2
  exit 2
fi
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files -- '*.cpp' '*.h')
else
  mapfile -t files < <(find src tests tools bench fuzz -name '*.cpp' -o -name '*.h' | sort)
fi
differ=()
for file in "${files[@]}"; do
  [ -f "$file" ] || continue
  if [ "${1:-}" = "--fix" ]; then
    clang-format -i "$file"
  elif ! clang-format "$file" | cmp -s - "$file"; then
    differ+=("$file")
  fi
done
if [ ${#differ[@]} -gt 0 ]; then
  echo "Not formatted as .clang-format says ($(clang-format --version | head -n 1)):"
  printf '  %s\n' "${differ[@]}"
  echo "Run: bash tools/check-format.sh --fix"
  exit 1
fi
echo "Formatting: ${#files[@]} files as .clang-format says"
