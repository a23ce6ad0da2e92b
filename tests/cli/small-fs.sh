#!/bin/sh
# small-fs.sh SIZE VARIABLE PROGRAM [ARGS…]: runs PROGRAM with VARIABLE naming a tmpfs of
# SIZE (for example 4m or 300k) in a mount namespace of its own, so that a test can fill it
# or find it too small. Exits 77 (skipped) where the system allows no such namespace.
size=$1 variable=$2
shift 2
unshare -m --propagation private true 2>/dev/null || { echo "no mount namespace here"; exit 77; }
exec unshare -m --propagation private sh -c '
  size=$1 variable=$2
  shift 2
  dir=$(mktemp -d) || exit 77
  mount -t tmpfs -o size=$size,mode=0700 tmpfs "$dir" || exit 77
  env "$variable=$dir" "$@"
  status=$?
  umount "$dir"; rmdir "$dir"
  exit $status' sh "$size" "$variable" "$@"
