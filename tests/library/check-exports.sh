#!/usr/bin/env bash
# The shared library's name and what it exports: the SONAME libpelvoro.so.1,
# and no defined dynamic symbol but the pelvoro_ functions. And what it needs:
# no function that prints, reads, opens a file or a terminal, takes a signal,
# reads the environment or ends the process.
#   check-exports.sh LIBRARY
set -euo pipefail
library="$1"
soname="$(objdump -p "$library" | awk '$1 == "SONAME" {print $2}')"
[ "$soname" = libpelvoro.so.1 ] || { echo "SONAME is '$soname', not libpelvoro.so.1"; exit 1; }
mapfile -t symbols < <(nm -D --defined-only "$library" | awk '{print $NF}')
others=()
for symbol in "${symbols[@]}"; do
  [[ "$symbol" == pelvoro_* ]] || others+=("$symbol")
done
if [ ${#others[@]} -gt 0 ]; then
  echo "Exported beside the pelvoro_ functions:"
  printf '  %s\n' "${others[@]}"
  exit 1
fi
for wanted in pelvoro_decompress pelvoro_decompress_stream pelvoro_crc32 pelvoro_strerror \
    pelvoro_version; do
  printf '%s\n' "${symbols[@]}" | grep -qx "$wanted" || { echo "$wanted is not exported"; exit 1; }
done
mapfile -t needed < <(nm -D --undefined-only "$library" | awk '{print $NF}' | sed 's/@.*//')
forbidden=()
for symbol in "${needed[@]}"; do
  case "$symbol" in
    read | write | open | open64 | openat | close | fopen | fopen64 | fread | fwrite | printf | \
    fprintf | vfprintf | puts | fputs | putchar | fputc | perror | isatty | ioctl | tcgetattr | \
    tcsetattr | signal | sigaction | getenv | exit | _exit | _Exit | abort | system | \
    __printf_chk | __fprintf_chk) forbidden+=("$symbol") ;;
  esac
done
if [ ${#forbidden[@]} -gt 0 ]; then
  echo "Needs what the library must never do:"
  printf '  %s\n' "${forbidden[@]}"
  exit 1
fi
echo "$soname exports ${#symbols[@]} functions, all pelvoro_, and needs no I/O, signal or exit"
