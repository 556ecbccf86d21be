#!/usr/bin/env bash
# Checks that the program's includes run one way, down the layers:
#   driver -> methods -> streams -> reports -> platform, driver -> names -> platform,
#   and library (the C interface) -> methods.
# A folder of src/ may include itself and the folders below it, nothing else
# (never tests/ or tools/); it lists every include that breaks this and fails.
#   tools/check-includes.sh
set -euo pipefail
cd "$(dirname "$0")/.."
declare -A allowed=(
  [driver]="driver methods names streams reports platform"
  [methods]="methods streams reports platform"
  [streams]="streams reports platform"
  [reports]="reports platform"
  [names]="names platform"
  [platform]="platform"
  [library]="library methods streams reports platform"
)
broken=()
for folder in src/*/; do
  folder="$(basename "$folder")"
  if [ -z "${allowed[$folder]+set}" ]; then
    broken+=("src/$folder/: a folder the layering does not name")
    continue
  fi
  while IFS= read -r line; do
    file="${line%%:*}"
    rest="${line#*:}"
    number="${rest%%:*}"
    included="$(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' <<<"${rest#*:}")"
    target="${included%%/*}"
    [ "$target" = "$included" ] && target="$folder"  # a file of the same folder
    if [[ " ${allowed[$folder]} " != *" $target "* ]]; then
      broken+=("$file:$number: includes \"$included\"")
    fi
  done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "src/$folder" || true)
done
if [ ${#broken[@]} -gt 0 ]; then
  echo "Includes that run against the layering:"
  printf '  %s\n' "${broken[@]}"
  exit 1
fi
echo "Includes follow the layering."
