#!/usr/bin/env bash
# The speed goals in one table: whole processes of pelvoro beside Info-ZIP
# unzip and 7-Zip (7zz), whichever are found, and beside a second pelvoro
# binary (-b, an older build, say), on
# - the archives of the shared corpus whose entries all use methods 0 to 6
#   and that every program extracts with exit status 0, in total;
# - the corpus's imploded entries gathered into one archive per variant as
#   their encoders wrote them (bench/gather_imploded.py);
# - one 8 MB entry of mixed binary input imploded 8K/3 trees by the test
#   writer with Shannon-Fano split trees fitted to its first block (long flat
#   tails of codes longer than the first level of the lookup, used all the
#   time), made here at run time, and the same input with the literal tree
#   fitted to that block's bytes (a tail of 15-bit codes); the code lengths
#   of their trees are printed after the table;
# - ENTRIES small entries of 1 to 4 KiB (stored, shrunk, imploded in turn);
# - a one-entry archive against the floor program bench/floor.c (the same
#   file made with the same system calls, static), and the system calls of
#   that run counted by strace.
# Output goes to tmpfs, standard output of every program to a file there;
# runs alternate between the programs; medians.
#
#   bench/goals.sh [-n RUNS] [-e ENTRIES] [-b OTHER_PELVORO] [-p CPU]
#                  PELVORO PELVORO_ZIPWRITE [CORPUS_DIR]
#
# -p CPU runs the script and every program it starts on that one processor
# (taskset). CORPUS_DIR defaults to ../shared/corpus beside the repository;
# without it the corpus rows are left out. tools/prerequisites.sh --bench
# installs the peers, strace and a static C library.
set -euo pipefail

runs=7
entries=20000
other=""
pin=""
arguments=("$@")
while getopts "n:e:b:p:" option; do
    case $option in
        n) runs=$OPTARG ;;
        e) entries=$OPTARG ;;
        b) other=$(realpath "$OPTARG") ;;
        p) pin=$OPTARG ;;
        *) exit 2 ;;
    esac
done
shift $((OPTIND - 1))
if [ -n "$pin" ] && [ -z "${PELVORO_BENCH_PINNED:-}" ]; then
    command -v taskset >/dev/null || { echo "taskset is needed for -p (package util-linux)" >&2; exit 1; }
    PELVORO_BENCH_PINNED=$pin exec taskset -c "$pin" bash "$0" "${arguments[@]}"
fi
if [ $# -lt 2 ] || [ $# -gt 3 ]; then
    echo "usage: $0 [-n RUNS] [-e ENTRIES] [-b OTHER_PELVORO] [-p CPU] PELVORO PELVORO_ZIPWRITE [CORPUS_DIR]" >&2
    exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
pelvoro=$(realpath "$1")
zipwrite=$(realpath "$2")
corpus=$(realpath "${3:-$here/../../shared/corpus}" 2>/dev/null || true)
[ -n "$corpus" ] && [ -f "$corpus/MANIFEST.tsv" ] || corpus=""

programs=("$pelvoro")
[ -n "$other" ] && programs+=("$other")
peers=()
command -v unzip >/dev/null && peers+=(unzip)
command -v 7zz >/dev/null && peers+=(7zz)
programs+=("${peers[@]}")

scratch=$(mktemp -d /dev/shm/pelvoro-goals.XXXXXX)
trap 'chmod -R u+rwx "$scratch" 2>/dev/null; rm -rf "$scratch"' EXIT
cd "$scratch"

extract() { # program archive
    case $1 in
        unzip) unzip -qq -o -d out "$2" ;;
        7zz) 7zz x -y -bso0 -bsp0 -bse0 -oout "$2" ;;
        floor) ./floor out/ONE ;;
        *) "$1" ! "$2" out ;;
    esac
}
clean_out() { rm -rf out 2>/dev/null || { chmod -R u+rwx out; rm -rf out; }; mkdir out; }
elapsed=0
status=0
time_one() { # program archive
    clean_out
    local start=${EPOCHREALTIME/./}
    status=0
    extract "$1" "$2" >log.txt 2>&1 </dev/null || status=$?
    local end=${EPOCHREALTIME/./}
    elapsed=$((end - start))
}
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : int((v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }
ms() { awk -v us="$1" 'BEGIN { printf (us < 10000) ? "%.2f ms" : "%.1f ms", us / 1000 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0) ? a / b : 0 }'; }

# Sets medians[program] for archives... (the sum of each archive's median),
# over the programs given; statuses[program] to the last exit status seen.
declare -A medians statuses
measure() { # runs archive...
    local count=$1 program archive run
    shift
    medians=()
    for program in "${measured[@]}"; do medians[$program]=0; done
    for archive in "$@"; do
        declare -A times=()
        for ((run = 0; run < count; ++run)); do
            for program in "${measured[@]}"; do
                time_one "$program" "$archive"
                times[$program]+="$elapsed "
                statuses[$program]=$status
            done
        done
        for program in "${measured[@]}"; do
            # shellcheck disable=SC2086
            medians[$program]=$((medians[$program] + $(printf '%s\n' ${times[$program]} | median)))
        done
    done
}

name_of() { case $1 in unzip) echo unzip ;; 7zz) echo 7-Zip ;; "$pelvoro") echo pelvoro ;; *) echo other ;; esac; }
header="| case |"
rule="|---|"
for program in "${programs[@]}"; do header="$header $(name_of "$program") |"; rule="$rule---:|"; done
header="$header now | goal |"
rule="$rule---|---|"
# One row: the medians, and pelvoro against each peer (and the other build).
row() { # label goal
    local line="| $1 |" program against=""
    for program in "${programs[@]}"; do line="$line $(ms "${medians[$program]}") |"; done
    for program in "${programs[@]:1}"; do
        [ -n "$against" ] && against="$against / "
        against="$against$(ratio "${medians[$program]}" "${medians[$pelvoro]}")× $(name_of "$program")"
    done
    echo "$line $against | $2 |"
}

printf 'pelvoro: %s\n' "$pelvoro"
[ -n "$other" ] && printf 'other:   %s\n' "$other"
printf 'unzip:   %s\n7zz:     %s\nCPU:     %s\nruns:    %s, medians\n\n' \
    "$(command -v unzip >/dev/null && unzip -v 2>/dev/null | sed -n 1p)" \
    "$(command -v 7zz >/dev/null && 7zz 2>/dev/null | sed -n 's/ : Copyright.*//p')" \
    "$(lscpu | sed -n 's/^Model name: *//p' | head -1)" "$runs"
echo "$header"
echo "$rule"
measured=("${programs[@]}")

if [ -n "$corpus" ]; then
    # Archives of methods 0 to 6 alone (by the manifest) that every program
    # extracts with exit status 0.
    declare -A readable
    while IFS= read -r path; do readable[$path]=1; done < <(awk -F'\t' 'NR > 1 {
        seen[$1] = 1; if ($5 + 0 > 6) other[$1] = 1 } END { for (p in seen) if (!(p in other)) print p }' \
        "$corpus/MANIFEST.tsv")
    chosen=()
    while IFS= read -r archive; do
        [ "${readable[${archive#"$corpus"/}]:-0}" = 1 ] || continue
        good=1
        for program in "${programs[@]}"; do
            time_one "$program" "$archive"
            [ "$status" = 0 ] || good=0
        done
        [ "$good" = 1 ] && chosen+=("$archive")
    done < <(find "$corpus" -type f -iname '*.zip' | sort)
    count=$(for a in "${chosen[@]}"; do echo "${a#"$corpus"/}"; done | awk -F'\t' 'NR == FNR { want[$1] = 1; next }
        FNR > 1 && ($1 in want) { n++ } END { print n + 0 }' - "$corpus/MANIFEST.tsv")
    measure "$runs" "${chosen[@]}"
    row "${#chosen[@]} real archives of the corpus ($count entries), whole processes" "≥ 2.5× both peers"
    if command -v python3 >/dev/null; then
        mkdir gathered
        while read -r file count bytes; do
            measure "$runs" "gathered/$file"
            row "$file: the corpus's $count imploded entries as their encoders wrote them" \
                "≥ 2.5× unzip"
        done < <(python3 "$here/gather_imploded.py" "$corpus" gathered)
    fi
fi

# Mixed binary input: text with slices of an executable between, 8 MB.
executable=""
for candidate in /usr/bin/cmake /usr/bin/perl /usr/bin/bash /bin/bash; do
    if [ -f "$candidate" ]; then executable=$candidate; break; fi
done
# shellcheck disable=SC2046
cat /usr/share/common-licenses/* $(find /usr/share/doc -name copyright 2>/dev/null | sort | head -400) \
    2>/dev/null | head -c $((1 << 20)) >text.part || true
: >MIXED
slice=0
while [ "$(stat -c %s MIXED)" -lt $((8 << 20)) ]; do
    cat text.part >>MIXED
    dd if="$executable" bs=20000 skip="$slice" count=1 status=none >>MIXED
    slice=$((slice + 1))
done
truncate -s $((8 << 20)) MIXED
# Mixed binary input, most byte values common and about equally frequent:
# 32 KiB of text, then 64 KiB of the executable, in turn. Its trees are a
# Shannon-Fano split of the counts of the first 32 KiB alone (as an encoder
# that counts a first block does), so the bytes that block lacks share a long
# flat tail of codes longer than 9 bits that the rest uses all the time.
: >BINARY
slice=0
while [ "$(stat -c %s BINARY)" -lt $((8 << 20)) ]; do
    dd if=text.part bs=32768 skip=$((slice % 32)) count=1 status=none >>BINARY
    dd if="$executable" bs=65536 skip="$slice" count=1 status=none >>BINARY
    slice=$((slice + 1))
done
truncate -s $((8 << 20)) BINARY
"$zipwrite" SPLIT.ZIP --method 6 --flags 6 --trees split --tree-sample 32768 --tree-report \
    BINARY 2>trees.txt
measure "$runs" SPLIT.ZIP
row "one 8 MB entry of mixed binary input imploded 8K/3 with Shannon-Fano split trees" "≥ 2.5× unzip"
"$zipwrite" SPLIT15.ZIP --method 6 --flags 6 --trees split --tree-sample 32768 --tree-bytes \
    --tree-report BINARY 2>trees15.txt
measure "$runs" SPLIT15.ZIP
row "the same input, the literal tree fitted to the first block's bytes (15-bit tails)" "≥ 2.5× unzip"

if [ "$entries" -gt 0 ] && command -v python3 >/dev/null; then
    mkdir small
    python3 - MIXED small "$entries" <<'PY'
import random, sys
data = open(sys.argv[1], "rb").read()
rng = random.Random(17)
for i in range(int(sys.argv[3])):
    size = rng.randint(1024, 4096)
    at = rng.randrange(0, len(data) - size)
    with open("%s/F%05d.DAT" % (sys.argv[2], i), "wb") as out:
        out.write(data[at:at + size])
PY
    small_args=()
    readers=(0:0 1:0 6:0 6:2 6:4 6:6)
    files=(small/*)
    for ((i = 0; i < ${#files[@]}; ++i)); do
        IFS=: read -r method flags <<<"${readers[i % ${#readers[@]}]}"
        small_args+=(--method "$method" --flags "$flags" "${files[i]}")
    done
    "$zipwrite" SMALL.ZIP "${small_args[@]}"
    measure "$runs" SMALL.ZIP
    row "$entries small entries of 1-4 KiB (stored, shrunk, imploded in turn)" "≥ 1.5× both peers"
fi

# Start-up: one zero byte, stored, against the floor program.
head -c 1 /dev/zero >ONE
"$zipwrite" ONE.ZIP --method 0 ONE
cc -O2 -static -o floor "$here/floor.c"
measured=("$pelvoro")
[ -n "$other" ] && measured+=("$other")
measured+=(floor)
measure $((runs * 20)) ONE.ZIP
line="| one 1-byte entry against a static C program of the same system calls, $((runs * 20)) runs |"
for program in "${programs[@]}"; do
    case $program in unzip | 7zz) line="$line |" ;; *) line="$line $(ms "${medians[$program]}") |" ;; esac
done
against="floor $(ms "${medians[floor]}"): pelvoro $(ratio "${medians[$pelvoro]}" "${medians[floor]}")×"
[ -n "$other" ] && against="$against, other $(ratio "${medians[$other]}" "${medians[floor]}")×"
echo "$line $against the floor | ≤ 1.25× the floor |"

if command -v strace >/dev/null; then
    calls() { # program
        clean_out
        strace -c -f -o strace.txt "$1" ! ONE.ZIP out >/dev/null 2>&1 </dev/null || true
        awk '$NF == "total" { print $4 }' strace.txt
    }
    line="| system calls of a run on that archive (strace -c -f) |"
    for program in "${programs[@]}"; do
        case $program in unzip | 7zz) line="$line |" ;; *) line="$line $(calls "$program") |" ;; esac
    done
    clean_out
    strace -c -f -o strace.txt ./floor out/ONE >/dev/null 2>&1 || true
    echo "$line floor $(awk '$NF == "total" { print $4 }' strace.txt) | ≤ 45 |"
fi

echo
echo "The split trees' code lengths (length:codes/items of the entry):"
sed 's/^/    /' trees.txt
echo "The literal tree fitted to the first block's bytes:"
grep literal trees15.txt | sed 's/^/    /'
