#!/usr/bin/env bash
# Each program of the install tree starts under wine from that folder alone: no WINEPATH,
# no build folder, nothing but what the install rules gathered beside it.
#   usage: installed.sh BUILD_DIR
set -euo pipefail
build=${1:?usage: installed.sh BUILD_DIR}
dir=$(mktemp -d /tmp/praxen-wine-install-XXXXXX)
trap 'rm -rf "$dir"' EXIT
cmake --install "$build" --prefix "$dir/inst" >/dev/null
# Moved away from where it was made, so that no path of the build can help it.
mv "$dir/inst" "$dir/moved"
unset WINEPATH
cd "$dir"
status=0
for exe in praxen-abscal praxen-cal praxen-sim; do
  if out=$(wine "$dir/moved/bin/$exe.exe" --version 2>&1) && [[ $out == *1.*.* ]]; then
    echo "$exe.exe: $out"
  else
    echo "$exe.exe did not start from the install folder: $out" >&2
    status=1
  fi
done
# The simulated board is found beside the programs.
out=$(PRAXEN_SIM_DIR='Z:'"${dir//\//\\}"'\bench' PRAXEN_LOCK_DIR='Z:'"${dir//\//\\}" \
  wine "$dir/moved/bin/praxen-cal.exe" boards --simulate 2>&1) || status=1
echo "$out"
[[ $out == *"PX-DA16 Simulated"* ]] || { echo "praxen-cal.exe boards --simulate failed" >&2; status=1; }
ls "$dir/moved/bin" "$dir/moved/bin/platforms"
exit $status
