#!/usr/bin/env bash
# Under wine, the board maker's Karvolt.dll where a lab has it, in the system folder, while
# the simulated board lies in the program's sim folder: praxen-cal.exe without --simulate
# loads the maker's (a stand-in that names its board "Maker stand-in"), with --simulate the
# simulated board. A 32-bit Karvolt.dll there is told in the 32-bit sentence, and no
# Karvolt.dll at all in Windows' words (and the failed run in the Event Log).
#   usage: system-library.sh WINDOWS_BIN_DIR MAKER_STANDIN_DLL [KARVOLT32_DLL]
set -euo pipefail
bin=${1:?usage: system-library.sh WINDOWS_BIN_DIR MAKER_STANDIN_DLL [KARVOLT32_DLL]}
maker=${2:?usage: system-library.sh WINDOWS_BIN_DIR MAKER_STANDIN_DLL [KARVOLT32_DLL]}
karvolt32=${3:-}
. "$(dirname "$0")/private-prefix.sh"
private_prefix
system=$(winepath -u 'C:\windows\system32' 2>/dev/null)
dir=$(mktemp -d /tmp/praxen-wine-system-XXXXXX)
cleanup() {
  drop_private_prefix
  rm -rf "$dir"
}
trap cleanup EXIT
[ -f "$bin/sim/Karvolt.dll" ] || { echo "no simulated board in $bin/sim" >&2; exit 1; }
[ ! -e "$bin/Karvolt.dll" ] || { echo "a Karvolt.dll lies beside the programs" >&2; exit 1; }
export PRAXEN_SIM_DIR="Z:${dir//\//\\}\\bench"
unset PRAXEN_DEVICE_LIBRARY
failed=0
expect() {  # expect WHAT OUTPUT_FILE PATTERN [absent]
  if [ "${4:-}" = absent ]; then
    ! grep -qF -- "$3" "$2" || { echo "FAIL $1: says \"$3\":"; cat "$2"; failed=1; return; }
  else
    grep -qF -- "$3" "$2" || { echo "FAIL $1: does not say \"$3\":"; cat "$2"; failed=1; return; }
  fi
  echo "ok $1"
}

rm -f "$system/Karvolt.dll"
wine "$bin/praxen-cal.exe" boards >"$dir/none.out" 2>&1 || true
expect "no Karvolt.dll: named as on Windows" "$dir/none.out" "Karvolt.dll"
expect "no Karvolt.dll: no Linux name" "$dir/none.out" "libKarvolt.so" absent
expect "no Karvolt.dll: not the simulated board" "$dir/none.out" "Simulated" absent
# A run that fails is an error in the Event Log (wine writes the events to its eventlog
# debug channel).
WINEDEBUG=-all,+eventlog wine "$bin/praxen-cal.exe" backup >"$dir/backup.out" 2>&1 || true
expect "a failed run in the Event Log" "$dir/backup.out" \
  'err:eventlog:ReportEventW L"praxen-cal backup failed (status 1): Cannot load the device library Karvolt.dll'

cp "$maker" "$system/Karvolt.dll"
wine "$bin/praxen-cal.exe" boards >"$dir/maker.out" 2>&1 || { cat "$dir/maker.out"; failed=1; }
expect "without --simulate: the maker's library" "$dir/maker.out" "Maker stand-in"
expect "without --simulate: never the simulated board" "$dir/maker.out" "Simulated" absent
wine "$bin/praxen-cal.exe" boards --simulate >"$dir/sim.out" 2>&1 || { cat "$dir/sim.out"; failed=1; }
expect "with --simulate: the simulated board" "$dir/sim.out" "PX-DA16 Simulated"
expect "with --simulate: never the maker's" "$dir/sim.out" "Maker stand-in" absent

if [ -n "$karvolt32" ]; then
  cp "$karvolt32" "$system/Karvolt.dll"
  wine "$bin/praxen-cal.exe" boards >"$dir/32.out" 2>&1 || true
  expect "a 32-bit DLL in the system folder" "$dir/32.out" \
    "it is a 32-bit (x86) DLL, and this program is 64-bit (x64)"
  expect "a 32-bit DLL: no %1" "$dir/32.out" "%1" absent
else
  echo "SKIPPED: no 32-bit stand-in (no 32-bit compiler)"
fi
exit $failed
