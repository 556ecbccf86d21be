#!/usr/bin/env bash
# A whole collection at once: every archive of the corpus, repeated COPIES
# times under names of their own, tested (-t) and extracted (each archive
# into a directory of its own) by 1, 2, 4 and 8 jobs at a time, through
# xargs -P and, when it is installed, GNU parallel. Archives and output on
# tmpfs; each row is the median of RUNS whole passes over the collection.
#
#   bench/collections.sh [-n RUNS] [-c COPIES] [-j "1 2 4 8"] PELVORO [CORPUS_DIR]
#
# CORPUS_DIR defaults to ../shared/corpus beside the repository. The exit
# statuses are not looked at here (archives of later methods end with 1);
# docs/collections.md shows how to keep them.
set -euo pipefail

runs=3
copies=10
jobs="1 2 4 8"
while getopts "n:c:j:" option; do
    case $option in
        n) runs=$OPTARG ;;
        c) copies=$OPTARG ;;
        j) jobs=$OPTARG ;;
        *) exit 2 ;;
    esac
done
shift $((OPTIND - 1))
[ $# -ge 1 ] || { echo "usage: bench/collections.sh [-n RUNS] [-c COPIES] [-j JOBS] PELVORO [CORPUS_DIR]" >&2; exit 2; }
pelvoro=$(realpath "$1")
corpus=${2:-$(dirname "$0")/../../shared/corpus}
[ -d "$corpus" ] || { echo "no corpus at $corpus" >&2; exit 1; }

scratch=$(mktemp -d "${TMPDIR:-/dev/shm}/pelvoro-collections.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/in"
count=0
while IFS= read -r -d '' archive; do
    for ((k = 1; k <= copies; k++)); do
        count=$((count + 1))
        cp "$archive" "$scratch/in/$(printf '%06d' "$count").zip"
    done
done < <(find "$corpus" -type f -iname '*.zip' -print0 | sort -z)
bytes=$(du -sb "$scratch/in" | cut -f1)

now() { date +%s.%N; }
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# One pass: the collection through RUNNER with J jobs, testing or extracting.
pass() {
    local runner=$1 j=$2 what=$3
    rm -rf "$scratch/out"
    mkdir -p "$scratch/out"
    cd "$scratch/out"
    local start end
    start=$(now)
    if [ "$runner" = xargs ]; then
        if [ "$what" = test ]; then
            find "$scratch/in" -name '*.zip' -print0 |
                xargs -0 -n 1 -P "$j" "$pelvoro" -t >/dev/null 2>&1 || true
        else
            find "$scratch/in" -name '*.zip' -print0 |
                xargs -0 -n 1 -P "$j" sh -c 'mkdir "${1##*/}.d" && cd "${1##*/}.d" && exec "$0" ! "$1"' \
                    "$pelvoro" >/dev/null 2>&1 || true
        fi
    else
        if [ "$what" = test ]; then
            find "$scratch/in" -name '*.zip' -print0 |
                parallel -0 -j "$j" "$pelvoro" -t {} >/dev/null 2>&1 || true
        else
            find "$scratch/in" -name '*.zip' -print0 |
                parallel -0 -j "$j" 'mkdir {/}.d && cd {/}.d && '"$pelvoro"' ! {}' >/dev/null 2>&1 || true
        fi
    fi
    end=$(now)
    cd "$scratch"
    echo "$end - $start" | bc -l
}

runners="xargs"
command -v parallel >/dev/null && runners="xargs parallel"
echo "$count archives, $((bytes / 1000000)) MB, $(nproc) processors, median of $runs"
echo
echo "| runner | jobs | test: s | test: archives/s | test: archive MB/s | extract: s | extract: archives/s | extract: archive MB/s |"
echo "|---|---:|---:|---:|---:|---:|---:|---:|"
for runner in $runners; do
    for j in $jobs; do
        row="| $runner | $j"
        for what in test extract; do
            seconds=$(for ((r = 0; r < runs; r++)); do pass "$runner" "$j" "$what"; done | median)
            row+=$(awk -v s="$seconds" -v n="$count" -v b="$bytes" \
                'BEGIN { printf " | %.2f | %.0f | %.0f", s, n / s, b / s / 1e6 }')
        done
        echo "$row |"
    done
done
