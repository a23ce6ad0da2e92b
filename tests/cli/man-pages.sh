#!/usr/bin/env bash
# Every option that a program's --help names, and every praxen-sim and praxen-cal command,
# stands in its man page. argv: the man folder, praxen-cal, praxen-sim, praxen-abscal.
set -uo pipefail
man=$1 cal=$2 sim=$3 abscal=$4
status=0
page() { sed 's/\\-/-/g; s/\\f[BIRP]//g' "$man/$1.1"; }
need() {  # need PAGE WORD...
  local text
  text=$(page "$1")
  shift
  for w in "$@"; do
    grep -qF -- "$w" <<<"$text" || { echo "$w is missing from the man page" >&2; status=1; }
  done
}
options() { grep -oE -- '--[a-z][a-z-]+' | sort -u; }

mapfile -t words < <("$sim" --help | options)
need praxen-sim "${words[@]}"
mapfile -t words < <("$sim" --help | sed -n 's/^  \([a-z][a-z-]*\).*/\1/p' | sort -u)
need praxen-sim "${words[@]}"

mapfile -t commands < <("$cal" --help | sed -n 's/^  \([a-z][a-z-]*\) .*/\1/p')
need praxen-cal "${commands[@]}"
for c in "${commands[@]}"; do
  mapfile -t words < <("$cal" "$c" --help | options)
  need praxen-cal "${words[@]}"
done

mapfile -t words < <(QT_QPA_PLATFORM=offscreen "$abscal" --help 2>/dev/null | options)
need praxen-abscal "${words[@]}"
exit $status
