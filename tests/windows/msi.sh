#!/usr/bin/env bash
# The MSI under wine, as IT deploys it: msiexec /i … /qn installs for the machine, the
# simulated board left out unless asked for; the installed praxen-cal.exe starts; a newer
# MSI (same upgrade code, the next version) with ADDLOCAL=ALL replaces it, the simulated
# board now in its folder; msiexec /x … /qn removes it all.
#   usage: msi.sh BUILD_DIR VERSION
set -euo pipefail
build=${1:?usage: msi.sh BUILD_DIR VERSION}
version=${2:?usage: msi.sh BUILD_DIR VERSION}
cmake --build "$build" --target msi >/dev/null
msi="$build/praxen-abscal-$version-x64.msi"
dir=$(mktemp -d /tmp/praxen-wine-msi-XXXXXX)
win() { local p=${1//\//\\}; echo "Z:$p"; }
newer="$dir/praxen-abscal-newer.msi"
cleanup() {
  # Whatever a failed step left installed goes, so that the next test finds a clean machine.
  wine msiexec /x "$(win "$newer")" /qn >/dev/null 2>&1 || true
  wine msiexec /x "$(win "$msi")" /qn >/dev/null 2>&1 || true
  rm -rf "$dir"
}
trap cleanup EXIT
# A newer version of the same product, from the same staged trees (Windows Installer tells
# versions apart by their first three numbers).
next=$(echo "$version" | awk -F. '{ print $1 "." $2 "." $3 + 1 }')
PRAXEN_SIGN_CERT= PRAXEN_SIGN_KEY= \
  "$(dirname "$0")/../../packaging/windows/msi.sh" "$build/installer-stage" "$newer" "$next" >/dev/null
unset WINEPATH PRAXEN_LOCK_DIR
program=$(winepath -u 'C:\Program Files\Praxen Absolute Calibration' 2>/dev/null)
# Windows puts a per-machine install's entries in the Start menu of all users; wine's msiexec
# puts them in the installing user's.
common_menu=$(winepath -u 'C:\ProgramData\Microsoft\Windows\Start Menu\Programs\Praxen Absolute Calibration' 2>/dev/null)
user_menu=$(winepath -u "$(wine cmd /c echo %APPDATA% 2>/dev/null | tr -d '\r')\Microsoft\Windows\Start Menu\Programs\Praxen Absolute Calibration" 2>/dev/null)
menu() { if [ -d "$common_menu" ]; then echo "$common_menu"; else echo "$user_menu"; fi; }
products() {  # the versions of the uninstall entries that name the product
  wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s 2>/dev/null |
    tr -d '\r' | awk '
      /^HKEY_/ { if (name ~ /^Praxen Absolute Calibration$/) print version; name = ""; version = "" }
      $1 == "DisplayName" { sub(/^ *DisplayName *REG_SZ */, ""); name = $0 }
      $1 == "DisplayVersion" { version = $3 }
      END { if (name ~ /^Praxen Absolute Calibration$/) print version }' | sort
}

wine msiexec /i "$(win "$msi")" /qn
for f in praxen-abscal.exe praxen-cal.exe Qt6Core.dll platforms/qwindows.dll; do
  [ -f "$program/$f" ] || { echo "not installed: $f" >&2; exit 1; }
done
[ ! -e "$program/sim/Karvolt.dll" ] && [ ! -e "$program/praxen-sim.exe" ] ||
  { echo "the simulated board was installed without being asked for" >&2; exit 1; }
[ -f "$(menu)/Praxen Absolute Calibration.lnk" ] || { echo "no Start-menu entry" >&2; exit 1; }
wine "$program/praxen-cal.exe" --version | grep -q "praxen-cal $version"
wine reg query 'HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\Praxen Absolute Calibration' \
  /v EventMessageFile >/dev/null 2>&1 || { echo "no Event Log source" >&2; exit 1; }
[ "$(products)" = "$version" ] || { echo "installed versions: $(products)" >&2; exit 1; }
echo "installed $version for the machine, without the simulated board"

wine msiexec /i "$(win "$newer")" /qn ADDLOCAL=ALL
[ "$(products)" = "$next" ] ||
  { echo "after the upgrade, installed versions: $(products)" >&2; exit 1; }
[ -f "$program/sim/Karvolt.dll" ] && [ -f "$program/praxen-sim.exe" ] ||
  { echo "ADDLOCAL=ALL did not install the simulated board" >&2; exit 1; }
[ -f "$(menu)/Praxen Absolute Calibration (simulated board).lnk" ] ||
  { echo "no Start-menu entry for the simulated board" >&2; exit 1; }
PRAXEN_SIM_DIR=$(win "$dir/bench") wine "$program/praxen-cal.exe" boards --simulate |
  grep -q "PX-DA16 Simulated"
echo "$next replaced $version, with the simulated board"

# Wine's msiexec under a loaded machine has once ended /x with a failure and no word while
# the upgrade's processes were still going: said, and tried once more after every process
# of the prefix has ended. What counts is checked below: nothing of the program is left.
status=0
wine msiexec /x "$(win "$newer")" /qn || status=$?
if [ "$status" -ne 0 ]; then
  echo "msiexec /x ended with status $status; once more, after wine's processes end" >&2
  wineserver -w
  wine msiexec /x "$(win "$newer")" /qn
fi
[ -z "$(products)" ] || { echo "still installed: $(products)" >&2; exit 1; }
[ ! -e "$program" ] || { echo "msiexec /x left: $(cd "$program" && find . | head)" >&2; exit 1; }
[ ! -e "$common_menu" ] && [ ! -e "$user_menu" ] ||
  { echo "msiexec /x left the Start-menu entries" >&2; exit 1; }
echo "removed"
