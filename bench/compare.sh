#!/usr/bin/env bash
# Whole-process comparison: the same archives extracted by pelvoro and by the
# system's Info-ZIP unzip (and, for the stored entry, `cat` of the same bytes and
# `dd` of them in the 8192-byte blocks this program reads and writes),
# output to tmpfs, runs alternating between the programs, medians printed.
#
#   bench/compare.sh [-n RUNS] [-s SIZE_MB ...] [-b OTHER_PELVORO] PELVORO PELVORO_ZIPWRITE
#
# The inputs and archives are made at run time in a scratch directory under
# /dev/shm (removed at the end): a mixed input of text, a shared library, zeros,
# random bytes and an executable, cut to each SIZE_MB (default 8 and 32), one
# entry per archive, written by the test-archive writer with stored, shrink,
# reduce factors 1 and 4 and implode in its four variants. -b adds a column for
# a second pelvoro binary (an older build, say). Peak memory is the maximum
# resident set size reported by /usr/bin/time.
set -euo pipefail

runs=7
sizes=()
other=""
while getopts "n:s:b:" option; do
    case $option in
        n) runs=$OPTARG ;;
        s) sizes+=("$OPTARG") ;;
        b) other=$(realpath "$OPTARG") ;;
        *) exit 2 ;;
    esac
done
shift $((OPTIND - 1))
if [ $# -ne 2 ]; then
    echo "usage: $0 [-n RUNS] [-s SIZE_MB ...] [-b OTHER_PELVORO] PELVORO PELVORO_ZIPWRITE" >&2
    exit 2
fi
[ ${#sizes[@]} -gt 0 ] || sizes=(8 32)
pelvoro=$(realpath "$1")
zipwrite=$(realpath "$2")
command -v unzip >/dev/null || { echo "unzip is needed" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time is needed (package time)" >&2; exit 1; }

scratch=$(mktemp -d /dev/shm/pelvoro-compare.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
mkdir out

# A few megabytes of each kind; the mixed input cycles through them.
library=""
for candidate in /usr/lib/x86_64-linux-gnu/libstdc++.so.6 /usr/lib/*/libstdc++.so.6 \
    /usr/lib/libstdc++.so.6 /lib/*/libc.so.6; do
    if [ -f "$candidate" ]; then library=$candidate; break; fi
done
executable=""
for candidate in /usr/bin/cmake /usr/bin/perl /usr/bin/bash /bin/bash; do
    if [ -f "$candidate" ]; then executable=$candidate; break; fi
done
text_sources=$(find /usr/share/doc /usr/share/common-licenses -type f \( -name copyright \
    -o -name '*.txt' -o -name 'README*' -o -name 'GPL*' \) 2>/dev/null | sort | head -2000)
# shellcheck disable=SC2086
cat $text_sources 2>/dev/null | head -c $((4 << 20)) >text.part || true
head -c $((4 << 20)) "$library" >library.part
head -c $((2 << 20)) /dev/zero >zeros.part
head -c $((2 << 20)) /dev/urandom >random.part
head -c $((4 << 20)) "$executable" >executable.part

make_input() { # name megabytes
    local total=$(($2 << 20))
    : >"$1"
    while [ "$(stat -c %s "$1")" -lt "$total" ]; do
        cat text.part library.part zeros.part random.part executable.part >>"$1"
    done
    truncate -s "$total" "$1"
}

methods=("stored:0:0" "shrink:1:0" "reduce1:2:0" "reduce4:5:0" "implode:6:0"
    "implode8k:6:2" "implode3:6:4" "implode8k3:6:6")


# Median of the numbers on standard input.
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Runs command... and sets elapsed to its wall time in microseconds, with no
# subshell of the script's own inside the measured interval.
elapsed=0
time_one() {
    rm -f out/* 2>/dev/null || true
    local start=${EPOCHREALTIME/./}
    "$@" >/dev/null 2>&1
    local end=${EPOCHREALTIME/./}
    elapsed=$((end - start))
}

time_cat() { # file; the same bytes to the same place
    rm -f out/* 2>/dev/null || true
    local start=${EPOCHREALTIME/./}
    cat "$1" >out/MIXED
    local end=${EPOCHREALTIME/./}
    elapsed=$((end - start))
}

time_blocks() { # file; the same bytes in reads and writes of 8192 bytes, this program's blocks
    rm -f out/* 2>/dev/null || true
    local start=${EPOCHREALTIME/./}
    dd if="$1" of=out/MIXED bs=8192 status=none
    local end=${EPOCHREALTIME/./}
    elapsed=$((end - start))
}

peak_kb() { # command...
    rm -f out/* 2>/dev/null || true
    /usr/bin/time -f %M -o rss.txt "$@" >/dev/null 2>&1 || true
    cat rss.txt
}

mbps() { awk -v b="$1" -v us="$2" 'BEGIN { printf "%.0f", (us > 0) ? b / us : 0 }'; } # bytes, µs → MB/s
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0) ? a / b : 0 }'; }

printf 'pelvoro: %s\nunzip:   %s\nCPU:     %s\nruns:    %s, medians\n\n' "$pelvoro" \
    "$(unzip -v | head -1)" "$(lscpu | sed -n 's/^Model name: *//p' | head -1)" "$runs"
header="| input | method | pelvoro ms | MB/s | unzip ms | MB/s | speed vs unzip |"
rule="|---|---|---:|---:|---:|---:|---:|"
if [ -n "$other" ]; then
    header="$header other ms | speed vs other |"
    rule="$rule---:|---:|"
fi
echo "$header"
echo "$rule"

for size in "${sizes[@]}"; do
    make_input "mixed$size" "$size"
    bytes=$(stat -c %s "mixed$size")
    unzip_shrink=""
    for entry in "${methods[@]}"; do
        IFS=: read -r label method flags <<<"$entry"
        archive="M$size$label.ZIP"
        "$zipwrite" "$archive" --method "$method" --flags "$flags" "MIXED=mixed$size"
        # Both programs must give back the input before anything is timed.
        rm -f out/*
        "$pelvoro" ! "$archive" out >/dev/null
        cmp -s out/MIXED "mixed$size" || { echo "pelvoro: wrong output for $archive" >&2; exit 1; }
        unzip_reads=0
        if [ "$method" != 2 ] && [ "$method" != 5 ]; then unzip_reads=1; fi
        p=() u=() o=() c=() d=()
        for ((run = 0; run < runs; ++run)); do
            time_one "$pelvoro" ! "$archive" out; p+=("$elapsed")
            if [ $unzip_reads = 1 ]; then time_one unzip -qq -o -d out "$archive"; u+=("$elapsed"); fi
            if [ -n "$other" ]; then time_one "$other" ! "$archive" out; o+=("$elapsed"); fi
            if [ "$method" = 0 ]; then
                time_cat "mixed$size"; c+=("$elapsed")
                time_blocks "mixed$size"; d+=("$elapsed")
            fi
        done
        pm=$(printf '%s\n' "${p[@]}" | median)
        line="| $size MB | $label | $((pm / 1000)) | $(mbps "$bytes" "$pm")"
        if [ $unzip_reads = 1 ]; then
            um=$(printf '%s\n' "${u[@]}" | median)
            [ "$method" = 1 ] && unzip_shrink=$um
            line="$line | $((um / 1000)) | $(mbps "$bytes" "$um") | $(ratio "$um" "$pm")× |"
        elif [ -n "$unzip_shrink" ]; then
            line="$line | (shrink) $((unzip_shrink / 1000)) | $(mbps "$bytes" "$unzip_shrink") | $(ratio "$unzip_shrink" "$pm")× unzip's shrink |"
        else
            line="$line | - | - | - |"
        fi
        if [ -n "$other" ]; then
            om=$(printf '%s\n' "${o[@]}" | median)
            line="$line $((om / 1000)) | $(ratio "$om" "$pm")× |"
        fi
        echo "$line"
        if [ "$method" = 0 ]; then
            cm=$(printf '%s\n' "${c[@]}" | median)
            echo "| $size MB | cat (same bytes) | $((cm / 1000)) | $(mbps "$bytes" "$cm") | | | pelvoro at $(ratio "$cm" "$pm")× cat |"
            dm=$(printf '%s\n' "${d[@]}" | median)
            echo "| $size MB | dd bs=8192 (same bytes) | $((dm / 1000)) | $(mbps "$bytes" "$dm") | | | pelvoro at $(ratio "$dm" "$pm")× dd, dd at $(ratio "$cm" "$dm")× cat |"
        fi
    done
done

# Start-up: a one-byte stored entry, many runs.
head -c 1 /dev/zero >one
"$zipwrite" ONE.ZIP --method 0 one
p=() u=()
for ((run = 0; run < runs * 20; ++run)); do
    time_one "$pelvoro" ! ONE.ZIP out; p+=("$elapsed")
    time_one unzip -qq -o -d out ONE.ZIP; u+=("$elapsed")
done
pm=$(printf '%s\n' "${p[@]}" | median)
um=$(printf '%s\n' "${u[@]}" | median)
echo
echo "| start-up (1-byte archive) | pelvoro µs | unzip µs | pelvoro time / unzip time |"
echo "|---|---:|---:|---:|"
echo "| $((runs * 20)) runs | $pm | $um | $(ratio "$pm" "$um") |"

# Peak memory on the largest input, for every method unzip reads, and the 1-byte archive.
size=${sizes[-1]}
echo
echo "| peak RSS ($size MB input) | pelvoro KB | unzip KB |"
echo "|---|---:|---:|"
for entry in "${methods[@]}"; do
    IFS=: read -r label method flags <<<"$entry"
    archive="M$size$label.ZIP"
    pk=$(peak_kb "$pelvoro" ! "$archive" out)
    uk="-"
    if [ "$method" != 2 ] && [ "$method" != 5 ]; then uk=$(peak_kb unzip -qq -o -d out "$archive"); fi
    echo "| $label | $pk | $uk |"
done
echo "| 1-byte archive | $(peak_kb "$pelvoro" ! ONE.ZIP out) | $(peak_kb unzip -qq -o -d out ONE.ZIP) |"
