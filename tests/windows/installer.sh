#!/usr/bin/env bash
# The installer under wine: a silent install (/S) with the simulated board, the installed
# programs start (the desktop program too, on the simulated board), the lock folder is
# there; with the board maker's Karvolt.dll in the system folder (a stand-in that names its
# board "Maker stand-in"), the installed praxen-cal.exe loads it without --simulate and the
# simulated board with it; the uninstall entry has its icon and size, the Event Log its
# source. A silent uninstall removes the programs, leaves the user's records and a DLL that
# someone else put in the program's folder. Then the same for the current user alone.
#   usage: installer.sh BUILD_DIR MAKER_STANDIN_DLL
set -euo pipefail
build=${1:?usage: installer.sh BUILD_DIR MAKER_STANDIN_DLL}
maker=${2:?usage: installer.sh BUILD_DIR MAKER_STANDIN_DLL}
# The installed programs find the lock folder that the installer made, whatever the
# caller's environment says.
unset PRAXEN_LOCK_DIR PRAXEN_DEVICE_LIBRARY
cmake --build "$build" --target installer >/dev/null
setup=$(ls "$build"/praxen-abscal-*-setup.exe)
unset WINEPATH
. "$(dirname "$0")/private-prefix.sh"
private_prefix
dir=$(mktemp -d /tmp/praxen-wine-setup-XXXXXX)
system=$(winepath -u 'C:\windows\system32' 2>/dev/null)
trap 'drop_private_prefix; rm -rf "$dir"' EXIT
cp "$maker" "$system/Karvolt.dll"
win() { local p=${1//\//\\}; echo "Z:$p"; }

wine "$setup" /S
program=$(winepath -u 'C:\Program Files\Praxen Absolute Calibration' 2>/dev/null)
locks=$(winepath -u 'C:\ProgramData\praxen-abscal\locks' 2>/dev/null)
start_menu=$(winepath -u 'C:\ProgramData\Microsoft\Windows\Start Menu\Programs\Praxen Absolute Calibration' 2>/dev/null)
for f in praxen-abscal.exe praxen-cal.exe praxen-sim.exe sim/Karvolt.dll Qt6Core.dll \
         platforms/qwindows.dll Uninstall.exe; do
  [ -f "$program/$f" ] || { echo "not installed: $f" >&2; exit 1; }
done
[ -d "$locks" ] || { echo "no lock folder $locks" >&2; exit 1; }
ls "$start_menu"
[ -f "$start_menu/Praxen Absolute Calibration (simulated board).lnk" ] ||
  { echo "no Start-menu entry for the simulated board" >&2; exit 1; }
# A shell link keeps its arguments in UTF-16.
tr -d '\0' <"$start_menu/Praxen Absolute Calibration (simulated board).lnk" |
  grep -qa -- "--simulate --meter simulated --switch" ||
  { echo "the simulated board's entry does not start the simulated meter" >&2; exit 1; }
[ ! -e "$program/Karvolt.dll" ] || { echo "a Karvolt.dll lies beside the programs" >&2; exit 1; }
# The uninstall entry has its icon and size; the Event Log's source names praxen-cal.exe.
event_key='HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\Praxen Absolute Calibration'
entry='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\praxen-abscal'
wine reg query "$entry" /v DisplayIcon 2>/dev/null | grep -q 'praxen-abscal.exe' ||
  { echo "the uninstall entry has no icon" >&2; exit 1; }
size=$(wine reg query "$entry" /v EstimatedSize 2>/dev/null | tr -d '\r' |
  sed -n 's/.*REG_DWORD *0x\([0-9a-fA-F]*\).*/\1/p')
[ -n "$size" ] && [ $((16#$size)) -gt 10000 ] ||
  { echo "the uninstall entry gives no size in KiB (${size:-none})" >&2; exit 1; }
wine reg query "$event_key" /v EventMessageFile 2>/dev/null | grep -q 'praxen-cal.exe' ||
  { echo "no Event Log source" >&2; exit 1; }

wine "$program/praxen-cal.exe" --version
PRAXEN_SIM_DIR=$(win "$dir/bench") wine "$program/praxen-cal.exe" boards --simulate >"$dir/sim.out"
grep -q "PX-DA16 Simulated" "$dir/sim.out" || { cat "$dir/sim.out"; exit 1; }
PRAXEN_SIM_DIR=$(win "$dir/bench") wine "$program/praxen-cal.exe" boards >"$dir/maker.out"
grep -q "Maker stand-in" "$dir/maker.out" && ! grep -q "Simulated" "$dir/maker.out" ||
  { echo "without --simulate the installed praxen-cal.exe did not load the maker's DLL:" >&2
    cat "$dir/maker.out" >&2; exit 1; }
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
# A DLL that a technician copied into the program's folder is not the uninstaller's.
cp "$maker" "$program/Karvolt.dll"
# The uninstaller runs from a copy of itself in the temporary folder and returns at once.
wine "$program/Uninstall.exe" /S
for _ in $(seq 120); do [ -e "$program/Uninstall.exe" ] || break; sleep 0.5; done
sleep 1  # its last steps after the last file
left=$(cd "$program" && find . -mindepth 1 | sort)
[ "$left" = "./Karvolt.dll" ] ||
  { echo "the uninstaller left other than the foreign Karvolt.dll: $left" >&2; exit 1; }
rm -rf "$program"
[ ! -e "$start_menu" ] || { echo "the uninstaller left the Start-menu entries" >&2; exit 1; }
[ -f "$records/runs/kept/RUN.json" ] || { echo "the uninstaller removed a user's record" >&2; exit 1; }
rm -rf "$records/runs/kept"
! wine reg query "$event_key" >/dev/null 2>&1 ||
  { echo "the uninstaller left the Event Log's source" >&2; exit 1; }
echo "installed, started, uninstalled; the user's records stayed"
# For the current user alone (/CurrentUser, as without administrator rights): the programs
# in the user's own Programs folder, the uninstall entry in HKCU, neither the shared lock
# folder's ACL nor the Event Log's source touched; its uninstaller removes it.
event_key='HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\Praxen Absolute Calibration'
user_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\praxen-abscal'
wine "$setup" /S /CurrentUser
user_program=$(winepath -u "$(wine reg query "$user_key" /v InstallLocation 2>/dev/null |
  tr -d '\r' | sed -n 's/^ *InstallLocation *REG_SZ *//p')" 2>/dev/null)
[ -n "$user_program" ] && [ -f "$user_program/praxen-cal.exe" ] ||
  { echo "the per-user install left no program or no entry in HKCU" >&2; exit 1; }
case $user_program in */AppData/Local/Programs/*) ;; *)
  echo "the per-user install is not in the user's Programs folder: $user_program" >&2; exit 1 ;;
esac
! wine reg query "$event_key" >/dev/null 2>&1 ||
  { echo "the per-user install registered the Event Log's source" >&2; exit 1; }
wine "$user_program/praxen-cal.exe" --version
wine "$user_program/Uninstall.exe" /S
for _ in $(seq 120); do [ -e "$user_program/Uninstall.exe" ] || break; sleep 0.5; done
sleep 1
[ ! -e "$user_program" ] || { echo "the per-user uninstaller left $user_program" >&2; exit 1; }
! wine reg query "$user_key" >/dev/null 2>&1 ||
  { echo "the per-user uninstaller left its entry" >&2; exit 1; }
echo "installed and uninstalled for the current user alone"
