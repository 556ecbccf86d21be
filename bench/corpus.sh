#!/usr/bin/env bash
# Real archives: every archive of the shared corpus extracted whole by pelvoro,
# Info-ZIP unzip and 7-Zip (7zz), whichever are found; then the corpus's
# imploded entries gathered into one archive per implode variant (their
# compressed data as the original encoders wrote it, bench/gather_imploded.py).
# Output to tmpfs, standard output of every program to a file there, runs
# alternating between the programs, medians; per archive and in total.
#
#   bench/corpus.sh [-n RUNS] [-c COPIES] [-p CPU] PELVORO [CORPUS_DIR]
#
# -p CPU runs the script and every program it starts on that one processor
# (taskset): less noise between runs; 7-Zip's threads then share it too.
# CORPUS_DIR defaults to ../shared/corpus beside the repository. A program's
# exit status other than 0 is shown beside its time and the run goes on (each
# program on its own terms: pelvoro passes over methods it does not read and
# ends with 1, unzip with 81 or 82 there, 7-Zip with 2; a program killed by a
# signal shows 128 and its number). The second total counts the archives of
# methods 0 to 6 alone, by the manifest, that every program extracts with exit
# status 0. COPIES (default 1) repeats the gathered entries for a longer run.
set -euo pipefail

runs=5
copies=1
arguments=("$@")
pin=""
while getopts "n:c:p:" option; do
    case $option in
        n) runs=$OPTARG ;;
        c) copies=$OPTARG ;;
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
if [ $# -lt 1 ] || [ $# -gt 2 ]; then
    echo "usage: $0 [-n RUNS] [-c COPIES] [-p CPU] PELVORO [CORPUS_DIR]" >&2
    exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
pelvoro=$(realpath "$1")
corpus=$(realpath "${2:-$here/../../shared/corpus}" 2>/dev/null || true)
if [ -z "$corpus" ] || [ ! -f "$corpus/MANIFEST.tsv" ]; then
    echo "no corpus at ${2:-$here/../../shared/corpus}: nothing to measure" >&2
    exit 0
fi
programs=("$pelvoro")
command -v unzip >/dev/null && programs+=(unzip)
command -v 7zz >/dev/null && programs+=(7zz)

scratch=$(mktemp -d /dev/shm/pelvoro-corpus.XXXXXX)
trap 'rm -rf "$scratch"' EXIT

extract() { # program archive
    case $1 in
        unzip) unzip -qq -o -d "$scratch/out" "$2" ;;
        7zz) 7zz x -y -bso0 -bsp0 -bse0 -o"$scratch/out" "$2" ;;
        *) "$1" ! "$2" "$scratch/out" ;;
    esac
}

elapsed=0
status=0
# A tree a program left that its owner may not remove (a read-only directory
# restored from the archive) is made removable first.
clean_out() {
    rm -rf "$scratch/out" 2>/dev/null || { chmod -R u+rwx "$scratch/out"; rm -rf "$scratch/out"; }
    mkdir "$scratch/out"
}
time_one() { # program archive
    clean_out
    local start=${EPOCHREALTIME/./}
    status=0
    extract "$1" "$2" >"$scratch/log.txt" 2>&1 </dev/null || status=$?
    local end=${EPOCHREALTIME/./}
    elapsed=$((end - start))
}

# Whole microseconds, since the totals are shell arithmetic (an even number
# of runs would give a half).
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : int((v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }
ms() { awk -v us="$1" 'BEGIN { printf "%.1f", us / 1000 }'; }

declare -A totals comparable
# Archives whose entries all use methods 0 to 6 (by the manifest): there every
# program that ends with 0 has extracted everything.
declare -A readable
while IFS= read -r path; do readable[$path]=1; done < <(awk -F'\t' 'NR > 1 {
    seen[$1] = 1; if ($5 + 0 > 6) other[$1] = 1 } END { for (p in seen) if (!(p in other)) print p }' \
    "$corpus/MANIFEST.tsv")
name_of() { case $1 in unzip | 7zz) echo "$1" ;; *) echo pelvoro ;; esac; }
header="| archive | bytes |"
rule="|---|---:|"
for program in "${programs[@]}"; do
    header="$header $(name_of "$program") ms |"
    rule="$rule---:|"
    totals[$program]=0
    comparable[$program]=0
done
compared=0
printf 'pelvoro: %s\ncorpus:  %s\nruns:    %s, medians; "(exit N)" is the program'"'"'s exit status\n\n' \
    "$pelvoro" "$(basename "$corpus")" "$runs"

# The timing of one archive: a row and the totals.
row() { # label archive
    local program run line
    declare -A times=() statuses=()
    for ((run = 0; run < runs; ++run)); do
        for program in "${programs[@]}"; do
            time_one "$program" "$2"
            times[$program]+="$elapsed "
            statuses[$program]=$status
        done
    done
    line="| $1 | $(stat -c %s "$2") |"
    local all_read=${readable[$1]:-0}
    for program in "${programs[@]}"; do [ "${statuses[$program]}" = 0 ] || all_read=0; done
    [ "$all_read" = 1 ] && compared=$((compared + 1))
    for program in "${programs[@]}"; do
        # shellcheck disable=SC2086
        local m=$(printf '%s\n' ${times[$program]} | median)
        totals[$program]=$((totals[$program] + m))
        [ "$all_read" = 1 ] && comparable[$program]=$((comparable[$program] + m))
        line="$line $(ms "$m")"
        [ "${statuses[$program]}" != 0 ] && line="$line (exit ${statuses[$program]})"
        line="$line |"
    done
    echo "$line"
}

echo "$header"
echo "$rule"
while IFS= read -r archive; do
    row "${archive#"$corpus"/}" "$archive"
done < <(find "$corpus" -type f \( -iname '*.zip' \) | sort)
line="| **all $(find "$corpus" -type f -iname '*.zip' | wc -l) archives** | |"
for program in "${programs[@]}"; do line="$line **$(ms "${totals[$program]}")** |"; done
echo "$line"
line="| **$compared archives of methods 0-6 that every program extracts (exit 0)** | |"
for program in "${programs[@]}"; do line="$line **$(ms "${comparable[$program]}")** |"; done
echo "$line"

if command -v python3 >/dev/null; then
    echo
    echo "$header"
    echo "$rule"
    mkdir "$scratch/gathered"
    for program in "${programs[@]}"; do totals[$program]=0; done
    while read -r file count bytes; do
        row "$file: $count imploded entries, $bytes bytes out" "$scratch/gathered/$file"
    done < <(python3 "$here/gather_imploded.py" "$corpus" "$scratch/gathered" "$copies")
fi
