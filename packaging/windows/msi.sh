#!/usr/bin/env bash
# Makes the MSI (wixl, from msitools) from the staged install trees: wixl-heat lists each
# tree's files as components (the program's, the simulated board's), praxen-abscal.wxs
# puts them in their features; the MSI is signed as the programs are (sign.sh).
#   usage: msi.sh STAGE OUTFILE VERSION
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
stage=${1:?usage: msi.sh STAGE OUTFILE VERSION}
out=${2:?usage: msi.sh STAGE OUTFILE VERSION}
version=${3:?usage: msi.sh STAGE OUTFILE VERSION}
list() {  # list TREE GROUP VARIABLE
  (cd "$1" && find . -type f | sed 's|^\./||' | sort) |
    sed "s|^|$1/|" | wixl-heat -p "$1/" --component-group "$2" --directory-ref INSTALLDIR \
      --var "var.$3" --win64
}
case $out in /*) ;; *) out=$PWD/$out ;; esac
# wixl takes the files' sources relative to where it runs, never as absolute paths.
cd "$stage"
list program/bin ProgramFiles ProgramDir >program.wxs
list sim/bin SimulatedFiles SimDir >sim.wxs
cp "$here/praxen-abscal.ico" .
wixl -a x64 -D Win64=yes -D "Version=$version" -D ProgramDir=program/bin -D SimDir=sim/bin \
  -o "$out" "$here/praxen-abscal.wxs" program.wxs sim.wxs
"$here/sign.sh" "$out"
