#!/usr/bin/env bash
# Checks that the manual pages format without a single groff warning, with and
# without the table preprocessor.
set -euo pipefail
cd "$(dirname "$0")/.."
if ! command -v groff >/dev/null; then
  echo "check-manual.sh: groff is not installed (Debian: apt-get install groff-base)" >&2
  exit 2
fi
failed=0
for page in man/pelvoro.1 man/es/pelvoro.1; do
  for preprocess in -t ""; do
    # shellcheck disable=SC2086  # no option is an empty word
    warnings="$(groff $preprocess -man -ww -z "$page" 2>&1)"
    if [ -n "$warnings" ]; then
      echo "$page (groff $preprocess -man -ww):"
      echo "$warnings"
      failed=1
    fi
  done
done
[ "$failed" -eq 0 ] && echo "Manual pages: no groff warning"
exit "$failed"
