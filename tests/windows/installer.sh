#!/usr/bin/env bash
# The installer under wine: a silent install (/S) with the simulated board, the installed
# programs start (the desktop program too, on the simulated board), the lock folder is
# there, and a silent uninstall removes the programs and leaves the user's records.
#   usage: installer.sh BUILD_DIR
set -euo pipefail
build=${1:?usage: installer.sh BUILD_DIR}
cmake --build "$build" --target installer >/dev/null
setup=$(ls "$build"/praxen-abscal-*-setup.exe)
unset WINEPATH
dir=$(mktemp -d /tmp/praxen-wine-setup-XXXXXX)
trap 'rm -rf "$dir"' EXIT
win() { local p=${1//\//\\}; echo "Z:$p"; }

wine "$setup" /S
program=$(winepath -u 'C:\Program Files\Praxen Absolute Calibration' 2>/dev/null)
locks=$(winepath -u 'C:\ProgramData\praxen-abscal\locks' 2>/dev/null)
start_menu=$(winepath -u 'C:\ProgramData\Microsoft\Windows\Start Menu\Programs\Praxen Absolute Calibration' 2>/dev/null)
for f in praxen-abscal.exe praxen-cal.exe praxen-sim.exe Karvolt.dll Qt6Core.dll \
         platforms/qwindows.dll Uninstall.exe; do
  [ -f "$program/$f" ] || { echo "not installed: $f" >&2; exit 1; }
done
[ -d "$locks" ] || { echo "no lock folder $locks" >&2; exit 1; }
ls "$start_menu"
[ -f "$start_menu/Praxen Absolute Calibration (simulated board).lnk" ] ||
  { echo "no Start-menu entry for the simulated board" >&2; exit 1; }

wine "$program/praxen-cal.exe" --version
PRAXEN_SIM_DIR=$(win "$dir/bench") wine "$program/praxen-cal.exe" boards --simulate |
  grep -q "PX-DA16 Simulated"
# The installed desktop program starts on the simulated board and shows its window; it
# takes the shared lock folder that the installer made.
PRAXEN_SIM_DIR=$(win "$dir/bench") wine "$program/praxen-abscal.exe" --simulate &
gui=$!
shown=
for _ in $(seq 60); do
  if xdotool search --name "Praxen Absolute Calibration" >/dev/null 2>&1; then shown=1; break; fi
  sleep 0.5
done
[ -n "$shown" ] && ls "$locks" | grep -q "board-0.lock" || shown=
kill "$gui" 2>/dev/null || true
wait "$gui" 2>/dev/null || true
[ -n "$shown" ] || { echo "the installed program showed no window or took no lock" >&2; exit 1; }

# A user's record, which the uninstaller must leave.
records=$(ls -d "$(winepath -u 'C:\users' 2>/dev/null)"/*/AppData/Local | head -n 1)/praxen-abscal
mkdir -p "$records/runs/kept"
echo "a run" >"$records/runs/kept/RUN.json"
# The uninstaller runs from a copy of itself in the temporary folder and returns at once.
wine "$program/Uninstall.exe" /S
for _ in $(seq 120); do [ -e "$program" ] || break; sleep 0.5; done
[ ! -e "$program" ] || { echo "the uninstaller left $(ls "$program")" >&2; exit 1; }
[ ! -e "$start_menu" ] || { echo "the uninstaller left the Start-menu entries" >&2; exit 1; }
[ -f "$records/runs/kept/RUN.json" ] || { echo "the uninstaller removed a user's record" >&2; exit 1; }
rm -rf "$records/runs/kept"
echo "installed, started, uninstalled; the user's records stayed"
