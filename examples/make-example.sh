#!/bin/sh
# Regenerates EJEMPLO.ZIP: one entry of each method and implode variant,
# built from the texts in ejemplo/ with a fixed DOS date and time.
#
# usage: examples/make-example.sh [PATH-TO-pelvoro-zipwrite]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
writer=${1:-"$here/../build-tests/pelvoro-zipwrite"}
case $writer in
    /*) ;;
    *) writer=$(pwd)/$writer ;;
esac
cd "$here/ejemplo"
"$writer" ../EJEMPLO.ZIP --date 1993-04-12 --time 10:30:00 \
    --method 0 LEEME.TXT \
    --method 1 ENCOGIDO.TXT \
    --method 2 REDUC1.TXT \
    --method 3 REDUC2.TXT \
    --method 4 REDUC3.TXT \
    --method 5 REDUC4.TXT \
    --method 6 --flags 0 IMPL0.TXT \
    --flags 2 IMPL2.TXT \
    --flags 4 IMPL4.TXT \
    --flags 6 IMPL6.TXT
