#!/bin/sh
# Runs a test program with PRAXEN_SMALL_TMPDIR on a tmpfs of 640 KiB (one calibration table
# of 448 KiB fits, two do not), in a mount namespace of its own. Exits 77 (skipped) where
# the system allows no such namespace.
unshare -m --propagation private true 2>/dev/null || { echo "no mount namespace here"; exit 77; }
exec unshare -m --propagation private sh -c '
  dir=$(mktemp -d) || exit 77
  mount -t tmpfs -o size=640k,mode=1777 tmpfs "$dir" || exit 77
  PRAXEN_SMALL_TMPDIR=$dir "$@"
  status=$?
  umount "$dir"; rmdir "$dir"
  exit $status' sh "$@"
