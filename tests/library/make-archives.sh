#!/usr/bin/env bash
# Writes the library tests' archives with the test-archive writer: one per
# method and implode variant, each holding the same files (texts, a binary,
# runs, an empty and a one-byte file).
#   make-archives.sh ZIPWRITE OUTDIR SOURCE_DIR PROGRAM
set -euo pipefail
zipwrite="$1" out="$2" source="$3" program="$4"
rm -rf "$out"
mkdir -p "$out/files"
cp "$source/LICENSE" "$out/files/LICENSE.TXT"
head -c 60000 "$source/README.md" >"$out/files/README.MD"
head -c 150000 "$program" >"$out/files/PROGRAM.BIN"
head -c 70000 /dev/zero >"$out/files/ZEROS.BIN"
: >"$out/files/EMPTY.TXT"
printf 'x' >"$out/files/ONE.TXT"
for i in $(seq 1 400); do printf 'line %d of a repetitive text, %d\r\n' "$i" $((i % 7)); done \
  >"$out/files/REPEAT.TXT"
files=("$out"/files/*)
"$zipwrite" "$out/STORED.ZIP" --method 0 "${files[@]}"
"$zipwrite" "$out/SHRUNK.ZIP" --method 1 "${files[@]}"
for factor in 1 2 3 4; do
  "$zipwrite" "$out/REDUCE$factor.ZIP" --method $((factor + 1)) "${files[@]}"
done
for flags in 0 2 4 6; do
  "$zipwrite" "$out/IMPLODE$flags.ZIP" --method 6 --flags "$flags" "${files[@]}"
done
