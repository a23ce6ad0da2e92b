#!/usr/bin/env bash
# Signs Windows files in place with Authenticode (osslsigncode, SHA-256), with the lab's
# certificate and key: PRAXEN_SIGN_CERT (PEM or DER certificate, or a chain), PRAXEN_SIGN_KEY
# (its private key), PRAXEN_SIGN_PASS_FILE (a file holding the key's passphrase, if it has
# one: never the passphrase itself on a command line), PRAXEN_SIGN_TIMESTAMP_URL (an RFC 3161
# time-stamping server, so that a signature outlives its certificate). Without a certificate
# and key it signs nothing and says so.
#   usage: sign.sh FILE...
set -euo pipefail
cert=${PRAXEN_SIGN_CERT:-}
key=${PRAXEN_SIGN_KEY:-}
if [ -z "$cert" ] || [ -z "$key" ]; then
  echo "not signed (no PRAXEN_SIGN_CERT and PRAXEN_SIGN_KEY): $*"
  exit 0
fi
options=(-h sha256 -n "Praxen Absolute Calibration" -certs "$cert" -key "$key")
[ -n "${PRAXEN_SIGN_PASS_FILE:-}" ] && options+=(-readpass "$PRAXEN_SIGN_PASS_FILE")
[ -n "${PRAXEN_SIGN_TIMESTAMP_URL:-}" ] && options+=(-ts "$PRAXEN_SIGN_TIMESTAMP_URL")
for file in "$@"; do
  # A file signed before (an install over an earlier one) is signed anew.
  tmp=$(mktemp "$file.signing-XXXXXX")
  if osslsigncode remove-signature -in "$file" -out "$tmp" >/dev/null 2>&1; then
    mv -f "$tmp" "$file"
    tmp=$(mktemp "$file.signing-XXXXXX")
  fi
  rm -f "$tmp"
  osslsigncode sign "${options[@]}" -in "$file" -out "$tmp" >/dev/null ||
    { rm -f "$tmp"; echo "signing $file failed" >&2; exit 1; }
  mv -f "$tmp" "$file"
done
echo "signed with $cert: $#"
