#!/usr/bin/env bash
# With a signing certificate configured (CI's throwaway one): every .exe and .dll of the
# install trees that the installers were made from (the installers' tests made them), the
# NSIS installer and the MSI carry a valid
# Authenticode signature by that certificate (osslsigncode verify, the certificate as the
# trusted root).
#   usage: signatures.sh BUILD_DIR VERSION CERTIFICATE
set -euo pipefail
build=${1:?usage: signatures.sh BUILD_DIR VERSION CERTIFICATE}
version=${2:?usage: signatures.sh BUILD_DIR VERSION CERTIFICATE}
cert=${3:?usage: signatures.sh BUILD_DIR VERSION CERTIFICATE}
dir=$(mktemp -d /tmp/praxen-sign-XXXXXX)
trap 'rm -rf "$dir"' EXIT
mapfile -t files < <(find "$build/installer-stage" -type f \( -name '*.exe' -o -name '*.dll' \) |
  sort)
files+=("$build/praxen-abscal-$version-setup.exe" "$build/praxen-abscal-$version-x64.msi")
for needed in program/bin/praxen-abscal.exe program/bin/praxen-cal.exe program/bin/Qt6Core.dll \
              sim/bin/praxen-sim.exe sim/bin/sim/Karvolt.dll; do
  [[ " ${files[*]} " == *"/installer-stage/$needed "* ]] ||
    { echo "not among the files to check: $needed" >&2; exit 1; }
done
failed=0
for f in "${files[@]}"; do
  if osslsigncode verify -CAfile "$cert" -in "$f" >"$dir/verify.out" 2>&1 &&
     grep -q "^Succeeded" "$dir/verify.out"; then
    :
  else
    echo "NOT validly signed: $f" >&2
    tail -n 5 "$dir/verify.out" >&2
    failed=1
  fi
done
# The check knows its root: against another certificate the same file does not verify.
openssl req -x509 -newkey rsa:2048 -nodes -subj "/CN=Someone else" -days 1 \
  -keyout "$dir/other.key" -out "$dir/other.pem" >/dev/null 2>&1
if osslsigncode verify -CAfile "$dir/other.pem" -in "${files[0]}" >/dev/null 2>&1; then
  echo "a signature verified against a certificate that did not make it" >&2
  failed=1
fi
[ "$failed" -eq 0 ] && echo "signed and verified: ${#files[@]} files"
exit $failed
