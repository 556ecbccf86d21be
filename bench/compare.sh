#!/usr/bin/env bash
# Whole-process comparison: the same archives extracted by pelvoro and by the
# peers found on the system, Info-ZIP unzip and 7-Zip (7zz); for the stored
# entry also `cat` of the same bytes and `dd` of them in the 8192-byte blocks
# this program reads and writes. Output goes to tmpfs, standard output of every
# program to a file there; runs alternate between the programs; medians.
#
#   bench/compare.sh [-n RUNS] [-s SIZE_MB ...] [-e ENTRIES] [-b OTHER_PELVORO]
#                    PELVORO PELVORO_ZIPWRITE
#
# The inputs and archives are made at run time in a scratch directory under
# /dev/shm (removed at the end):
# - a mixed input of text, a shared library, zeros, random bytes and an
#   executable, cut to each SIZE_MB (default 8 and 32), one entry per archive,
#   written by the test-archive writer with stored, shrink, reduce factors 1
#   and 4 and implode in its four variants;
# - shrink on each kind of input alone (text, binary, already compressed,
#   zeros), SIZE_MB of the first size each;
# - ENTRIES small entries (default 20000; 0 leaves them out) of 1 to 4 KiB cut
#   from the mixed input, one archive per method and one that cycles through
#   the methods both peers read.
# A peer that fails on an archive (a method it does not read, or an error) is
# shown as failing in the table and not timed there; the rest goes on.
# -p CPU runs the script and every program it starts on that one processor
# (taskset): less noise between runs; 7-Zip's threads then share it too.
# -b adds a column for a second pelvoro binary (an older build, say). Peak
# memory is the maximum resident set size reported by /usr/bin/time.
set -euo pipefail

runs=7
sizes=()
entries=20000
other=""
arguments=("$@")
pin=""
while getopts "n:s:e:b:p:" option; do
    case $option in
        n) runs=$OPTARG ;;
        s) sizes+=("$OPTARG") ;;
        e) entries=$OPTARG ;;
        b) other=$(realpath "$OPTARG") ;;
        p) pin=$OPTARG ;;
        *) exit 2 ;;
    esac
done
shift $((OPTIND - 1))
# Pinned, the script and every program it runs share one processor, which
# takes most of the moves between processors out of the noise.
if [ -n "$pin" ] && [ -z "${PELVORO_BENCH_PINNED:-}" ]; then
    command -v taskset >/dev/null || { echo "taskset is needed for -p (package util-linux)" >&2; exit 1; }
    PELVORO_BENCH_PINNED=$pin exec taskset -c "$pin" bash "$0" "${arguments[@]}"
fi
if [ $# -ne 2 ]; then
    echo "usage: $0 [-n RUNS] [-s SIZE_MB ...] [-e ENTRIES] [-b OTHER_PELVORO] [-p CPU] PELVORO PELVORO_ZIPWRITE" >&2
    exit 2
fi
[ ${#sizes[@]} -gt 0 ] || sizes=(8 32)
pelvoro=$(realpath "$1")
zipwrite=$(realpath "$2")
[ -x /usr/bin/time ] || { echo "/usr/bin/time is needed (package time)" >&2; exit 1; }
peers=()
command -v unzip >/dev/null && peers+=(unzip)
command -v 7zz >/dev/null && peers+=(7zz)
[ ${#peers[@]} -gt 0 ] || echo "neither unzip nor 7zz found: pelvoro alone" >&2
if [ "$entries" -gt 0 ] && ! command -v python3 >/dev/null; then
    echo "python3 not found: no small entries" >&2
    entries=0
fi

scratch=$(mktemp -d /dev/shm/pelvoro-compare.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
mkdir out

# One extraction of archive into out/ by program; its exit status.
extract() { # program archive
    case $1 in
        unzip) unzip -qq -o -d out "$2" ;;
        7zz) 7zz x -y -bso0 -bsp0 -bse0 -oout "$2" ;;
        *) "$1" ! "$2" out ;;
    esac
}
clean_out() { rm -rf out; mkdir out; }

# Runs command... and sets elapsed to its wall time in microseconds, with no
# subshell of the script's own inside the measured interval; status to its exit.
elapsed=0
status=0
time_one() {
    clean_out
    local start=${EPOCHREALTIME/./}
    status=0
    "$@" >log.txt 2>&1 </dev/null || status=$?
    local end=${EPOCHREALTIME/./}
    elapsed=$((end - start))
}
time_extract() { time_one extract "$1" "$2"; }

time_cat() { # file; the same bytes to the same place
    clean_out
    local start=${EPOCHREALTIME/./}
    cat "$1" >out/MIXED
    local end=${EPOCHREALTIME/./}
    elapsed=$((end - start))
}

time_blocks() { # file; the same bytes in reads and writes of 8192 bytes, this program's blocks
    clean_out
    local start=${EPOCHREALTIME/./}
    dd if="$1" of=out/MIXED bs=8192 status=none
    local end=${EPOCHREALTIME/./}
    elapsed=$((end - start))
}

peak_kb() { # program archive
    clean_out
    case $1 in
        unzip) /usr/bin/time -f %M -o rss.txt unzip -qq -o -d out "$2" ;;
        7zz) /usr/bin/time -f %M -o rss.txt 7zz x -y -bso0 -bsp0 -bse0 -oout "$2" ;;
        *) /usr/bin/time -f %M -o rss.txt "$1" ! "$2" out ;;
    esac >/dev/null 2>&1 </dev/null || true
    cat rss.txt
}

# Checks that program gives back expected (a file or a directory) from
# archive; sets verdict to "ok" or to why not.
verdict=""
check() { # program archive expected
    time_extract "$1" "$2"
    if [ "$status" -ne 0 ]; then
        verdict="fails (exit $status)"
    elif { [ -d "$3" ] && diff -rq "$3" out >/dev/null 2>&1; } ||
        { [ -f "$3" ] && cmp -s "$3" out/"$(basename "$3")"; }; then
        verdict=ok
    else
        verdict="wrong output"
    fi
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
mbps() { awk -v b="$1" -v us="$2" 'BEGIN { printf "%.0f", (us > 0) ? b / us : 0 }'; } # bytes, µs → MB/s
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0) ? a / b : 0 }'; }
ms() { awk -v us="$1" 'BEGIN { printf (us < 10000) ? "%.1f" : "%.0f", us / 1000 }'; }

# Times every program that gave back expected from archive, alternating, and
# sets the medians: median[program], or verdicts[program] for a failure.
declare -A medians verdicts
measure() { # archive expected
    local programs=("$pelvoro" "${peers[@]}") program
    [ -n "$other" ] && programs+=("$other")
    declare -A times=()
    medians=() verdicts=()
    for program in "${programs[@]}"; do
        check "$program" "$1" "$2"
        verdicts[$program]=$verdict
        if [ "$verdict" != ok ] && [ "$program" = "$pelvoro" ]; then
            echo "pelvoro: $verdict on $1" >&2
            exit 1
        fi
    done
    for ((run = 0; run < runs; ++run)); do
        for program in "${programs[@]}"; do
            [ "${verdicts[$program]}" = ok ] || continue
            time_extract "$program" "$1"
            times[$program]+="$elapsed "
        done
    done
    for program in "${programs[@]}"; do
        [ "${verdicts[$program]}" = ok ] || continue
        # shellcheck disable=SC2086
        medians[$program]=$(printf '%s\n' ${times[$program]} | median)
    done
}

# The cells of one peer (or the other build): its time and pelvoro's speed
# against it, or its failure.
peer_cells() { # program [divisor]
    local divisor=${2:-1000}
    if [ "${verdicts[$1]}" = ok ]; then
        printf ' %s | %s× |' "$(awk -v us="${medians[$1]}" -v d="$divisor" 'BEGIN { printf (us / d < 10) ? "%.1f" : "%.0f", us / d }')" \
            "$(ratio "${medians[$1]}" "${medians[$pelvoro]}")"
    else
        printf ' %s | - |' "${verdicts[$1]}"
    fi
}
peer_header() {
    local peer
    for peer in "${peers[@]}"; do printf ' %s %s | vs %s |' "$peer" "$1" "$peer"; done
    [ -n "$other" ] && printf ' other %s | vs other |' "$1"
    return 0
}
peer_rule() {
    local peer
    for peer in "${peers[@]}"; do printf -- '---:|---:|'; done
    [ -n "$other" ] && printf -- '---:|---:|'
    return 0
}
all_peer_cells() {
    local peer
    for peer in "${peers[@]}"; do peer_cells "$peer" "${1:-1000}"; done
    [ -n "$other" ] && peer_cells "$other" "${1:-1000}"
    return 0
}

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
# Already compressed: the text and the library through gzip.
{ gzip -9c text.part; gzip -9c library.part; } >compressed.part

cycle_to() { # name megabytes part...
    local name=$1 total=$(($2 << 20))
    shift 2
    : >"$name"
    while [ "$(stat -c %s "$name")" -lt "$total" ]; do cat "$@" >>"$name"; done
    truncate -s "$total" "$name"
}

methods=("stored:0:0" "shrink:1:0" "reduce1:2:0" "reduce4:5:0" "implode:6:0"
    "implode8k:6:2" "implode3:6:4" "implode8k3:6:6")

printf 'pelvoro: %s\nunzip:   %s\n7zz:     %s\nCPU:     %s\nruns:    %s, medians\n\n' "$pelvoro" \
    "$(command -v unzip >/dev/null && unzip -v 2>/dev/null | sed -n 1p)" \
    "$(command -v 7zz >/dev/null && 7zz 2>/dev/null | sed -n 's/ : Copyright.*//p')" \
    "$(lscpu | sed -n 's/^Model name: *//p' | head -1)" "$runs"

echo "| input | method | pelvoro ms | MB/s |$(peer_header ms)"
echo "|---|---|---:|---:|$(peer_rule)"
for size in "${sizes[@]}"; do
    cycle_to "mixed$size" "$size" text.part library.part zeros.part random.part executable.part
    cp "mixed$size" MIXED
    bytes=$(stat -c %s MIXED)
    for entry in "${methods[@]}"; do
        IFS=: read -r label method flags <<<"$entry"
        archive="M$size$label.ZIP"
        "$zipwrite" "$archive" --method "$method" --flags "$flags" MIXED
        measure "$archive" MIXED
        pm=${medians[$pelvoro]}
        echo "| $size MB | $label | $(ms "$pm") | $(mbps "$bytes" "$pm") |$(all_peer_cells)"
        if [ "$method" = 0 ]; then
            c=() d=()
            for ((run = 0; run < runs; ++run)); do
                time_cat MIXED; c+=("$elapsed")
                time_blocks MIXED; d+=("$elapsed")
            done
            cm=$(printf '%s\n' "${c[@]}" | median)
            dm=$(printf '%s\n' "${d[@]}" | median)
            echo "| $size MB | cat (same bytes) | $(ms "$cm") | $(mbps "$bytes" "$cm") | pelvoro at $(ratio "$cm" "$pm")× cat |"
            echo "| $size MB | dd bs=8192 (same bytes) | $(ms "$dm") | $(mbps "$bytes" "$dm") | pelvoro at $(ratio "$dm" "$pm")× dd |"
        fi
    done
done

# Shrink on one kind of input at a time.
size=${sizes[0]}
echo
echo "| shrink, $size MB of | pelvoro ms | MB/s |$(peer_header ms)"
echo "|---|---:|---:|$(peer_rule)"
for kind in text:text.part binary:library.part+executable.part compressed:compressed.part zeros:zeros.part; do
    IFS=: read -r label parts <<<"$kind"
    # shellcheck disable=SC2046
    cycle_to KIND "$size" $(tr + ' ' <<<"$parts")
    "$zipwrite" "K$label.ZIP" --method 1 KIND
    measure "K$label.ZIP" KIND
    pm=${medians[$pelvoro]}
    echo "| $label | $(ms "$pm") | $(mbps "$((size << 20))" "$pm") |$(all_peer_cells)"
done

# Many small entries: the cost of an entry rather than of a byte.
if [ "$entries" -gt 0 ]; then
    mkdir small
    python3 - "mixed${sizes[0]}" small "$entries" <<'EOF'
import random, sys
data = open(sys.argv[1], "rb").read()
rng = random.Random(17)
for i in range(int(sys.argv[3])):
    size = rng.randint(1024, 4096)
    at = rng.randrange(0, len(data) - size)
    with open("%s/F%05d.DAT" % (sys.argv[2], i), "wb") as out:
        out.write(data[at:at + size])
EOF
    small_files=(small/*)
    echo
    echo "| $entries entries of 1-4 KiB | pelvoro µs/entry | pelvoro ms |$(peer_header µs/entry) pelvoro / faster peer |"
    echo "|---|---:|---:|$(peer_rule)---:|"
    mixed_args=()
    readers=(0:0 1:0 6:0 6:2 6:4 6:6)
    for ((i = 0; i < ${#small_files[@]}; ++i)); do
        IFS=: read -r method flags <<<"${readers[i % ${#readers[@]}]}"
        mixed_args+=(--method "$method" --flags "$flags" "${small_files[i]}")
    done
    for entry in "${methods[@]}" "mixed (stored, shrink, implode):-:-"; do
        IFS=: read -r label method flags <<<"$entry"
        archive="S$method$flags.ZIP"
        if [ "$method" = - ]; then
            "$zipwrite" "$archive" "${mixed_args[@]}"
        else
            "$zipwrite" "$archive" --method "$method" --flags "$flags" "${small_files[@]}"
        fi
        measure "$archive" small
        pm=${medians[$pelvoro]}
        fastest=""
        for peer in "${peers[@]}"; do
            [ "${verdicts[$peer]}" = ok ] || continue
            # Medians of an even number of runs may end in .5.
            if [ -z "$fastest" ] || awk -v a="${medians[$peer]}" -v b="$fastest" 'BEGIN { exit !(a < b) }'; then
                fastest=${medians[$peer]}
            fi
        done
        against="-"
        [ -n "$fastest" ] && against="$(ratio "$pm" "$fastest")"
        echo "| $label | $(awk -v us="$pm" -v n="$entries" 'BEGIN { printf "%.1f", us / n }') | $(ms "$pm") |$(all_peer_cells "$entries") $against |"
    done
fi

# Start-up: a one-byte stored entry, many runs.
head -c 1 /dev/zero >ONE
"$zipwrite" ONE.ZIP --method 0 ONE
runs_saved=$runs
runs=$((runs * 20))
measure ONE.ZIP ONE
runs=$runs_saved
echo
echo "| start-up (1-byte archive), $((runs * 20)) runs | pelvoro µs |$(peer_header µs)"
echo "|---|---:|$(peer_rule)"
echo "| one entry of 1 byte | ${medians[$pelvoro]} |$(all_peer_cells 1)"

# Peak memory on the largest input, for every method, and the 1-byte archive.
size=${sizes[-1]}
echo
printf '| peak RSS (%s MB input) | pelvoro KB |' "$size"
for peer in "${peers[@]}"; do printf ' %s KB |' "$peer"; done
echo
printf '|---|---:|'
for peer in "${peers[@]}"; do printf -- '---:|'; done
echo
for entry in "${methods[@]}" "1-byte archive:-:-"; do
    IFS=: read -r label method flags <<<"$entry"
    archive="M$size$label.ZIP"
    [ "$method" = - ] && archive=ONE.ZIP
    line="| $label | $(peak_kb "$pelvoro" "$archive") |"
    for peer in "${peers[@]}"; do
        time_extract "$peer" "$archive"
        if [ "$status" -eq 0 ]; then line="$line $(peak_kb "$peer" "$archive") |"; else line="$line fails |"; fi
    done
    echo "$line"
done
