# Sourced by the tests that change wine's system folder (a Karvolt.dll in system32) or
# install the programs: they work in a copy of the tests' wine prefix, so that the other
# tests, whose programs link the simulated board (found on their PATH, after system32),
# never meet a Karvolt.dll of theirs. The copy and its wineserver go at the end.
#   private_prefix; ...; drop_private_prefix (or from the test's cleanup)
private_prefix() {
  [ -n "${WINEPREFIX:-}" ] && [ -f "$WINEPREFIX/system.reg" ] ||
    { echo "no wine prefix to copy (WINEPREFIX)" >&2; exit 1; }
  shared_prefix=$WINEPREFIX
  private_copy=$(mktemp -d /tmp/praxen-wine-prefix-XXXXXX)
  # The MSIs that Windows Installer keeps are no part of what these tests need.
  (cd "$shared_prefix" && tar --exclude='./drive_c/windows/Installer' -cf - .) |
    (cd "$private_copy" && tar -xf -)
  export WINEPREFIX=$private_copy
}
drop_private_prefix() {
  if [ -n "${private_copy:-}" ]; then
    wineserver -k 2>/dev/null || true
    rm -rf "$private_copy"
    private_copy=
  fi
}
