#!/usr/bin/env bash
# Checks that the manual pages format without a single groff warning, with and
# without the table preprocessor, and that the facts they share with each other
# and with the documents have not drifted apart: the status codes and their
# lines, the iconv command for a UTF-8 log (run as written, in the C locale),
# installed paths named relative to the prefix; and that the documents' links
# hold and no commit hash stands in them.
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

drift() {
  echo "$1"
  failed=1
}

# The status codes with their lines: the same in both pages and in the host's
# document (code, then the line, blanks trimmed).
codes_of_page() {
  awk '/^\.TS/ { table = 1; next } /^\.TE/ { table = 0 } table && /^[0-9]+\t/' "$1" |
    awk -F '\t' '{ print $1 " " $2 }'
}
codes_of_document() {
  sed -n 's/^  | .* | \([0-9][0-9]*\) | `\([^`]*\)` |$/\1 \2/p' docs/host.md | sed 's/ *$//' |
    sort -n
}
english="$(codes_of_page man/pelvoro.1 | sort -n)"
[ -n "$english" ] || drift "man/pelvoro.1: no status code table found"
[ "$english" = "$(codes_of_page man/es/pelvoro.1 | sort -n)" ] ||
  drift "the status codes of man/pelvoro.1 and man/es/pelvoro.1 differ"
[ "$english" = "$(codes_of_document)" ] ||
  drift "the status codes of man/pelvoro.1 and docs/host.md differ"

# Every iconv command shown turns code page 437 into UTF-8 by name: without
# -t it writes the locale's character set, which fails in the C locale.
while IFS= read -r line; do
  drift "an iconv command without -t UTF-8: $line"
done < <(grep -Hn 'iconv \(\\\)\?-f' man/pelvoro.1 man/es/pelvoro.1 README.md docs/*.md |
           grep -v -- '-t UTF\(\\\)\?-8')
# The manual's example, run as written on a log holding a code-page-437 name.
if command -v iconv >/dev/null; then
  example="$(sed -n 's/^\.B "pelvoro datos > registro.txt; \(iconv .*\) registro.txt"$/\1/p' \
    man/pelvoro.1 | sed 's/\\-/-/g')"
  if [ -z "$example" ]; then
    drift "man/pelvoro.1: no iconv example found"
  else
    log="$(mktemp)"
    printf 'A\245O.TXT\r\n' >"$log"
    # shellcheck disable=SC2086  # the example's words
    shown="$(LC_ALL=C $example "$log" 2>&1)" || true
    rm -f "$log"
    [ "$shown" = "$(printf 'A\303\221O.TXT\r')" ] ||
      drift "the manual's example ($example) does not give UTF-8 in the C locale: $shown"
  fi
fi

# Installed files are named under the prefix, which is not always /usr.
while IFS= read -r line; do
  drift "a path that holds only for one prefix: $line"
done < <(grep -Hn '/usr/share/doc\|/usr/local/share' man/pelvoro.1 man/es/pelvoro.1)

# The README and docs/: every relative link names a file that exists, and no
# commit hash stands in them (a document says what is true now; git keeps
# the history).
for document in README.md docs/*.md; do
  while IFS= read -r target; do
    [ -e "$(dirname "$document")/$target" ] || drift "$document links to $target, which does not exist"
  done < <(grep -o '](\([^)#]*\)' "$document" | sed 's/^](//' | grep -v '^$\|:' | sort -u)
done
while IFS= read -r line; do
  drift "a commit hash in the documents: $line"
done < <(grep -HnowE '[0-9a-f]{7,40}' README.md docs/*.md | grep -E ':[0-9]*[a-f][0-9a-f]*$' |
           grep -E ':[a-f]*[0-9][0-9a-f]*$')

[ "$failed" -eq 0 ] && echo "Manual pages and documents: the shared facts agree"
exit "$failed"
