#!/bin/bash
# The whole `pitool encode` of the largest pictures: for each case a 1,280 x 65,535 PNG made by
# encoder_large_bench, encoded once under /usr/bin/time. Prints the PNG's size, the wall time,
# the peak resident set and that peak in bytes a pixel beyond the PNG file's own bytes.
#
#   bench/pitool_large.sh [BUILD] [CASE...]   CASE: flat, noisy, drawn, noisy-rgb (default: all)
#   PITOOL=other/pitool bench/pitool_large.sh ...   the same with another pitool (before and after)
set -euo pipefail
build=${1:-build}
shift || true
cases=("$@")
[ ${#cases[@]} -gt 0 ] || cases=(flat noisy drawn noisy-rgb)
pitool=${PITOOL:-$build/pitool}
w=1280
h=65535
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo "| picture | PNG bytes | Pi bytes | wall time | peak RSS | beyond the PNG, bytes a pixel |"
echo "|---|---:|---:|---:|---:|---:|"
for c in "${cases[@]}"; do
  kind=${c%-rgb}
  mode=--png
  [ "$kind" = "$c" ] || mode=--rgb-png
  "$build/bench/encoder_large_bench" "$mode" "$kind" "$work/$c.png" "$w" "$h"
  /usr/bin/time -v -o "$work/time" "$pitool" encode "$work/$c.png" -o "$work/$c.pi"
  peak=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time")
  wall=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$work/time")
  png=$(stat -c %s "$work/$c.png")
  pi=$(stat -c %s "$work/$c.pi")
  awk -v c="$c" -v png="$png" -v pi="$pi" -v wall="$wall" -v peak="$peak" -v px=$((w * h)) \
    'BEGIN { printf "| %s | %d | %d | %s | %.1f MB | %.2f |\n", c, png, pi, wall, peak / 1024,
             (peak * 1024 - png) / px }'
  rm -f "$work/$c.png" "$work/$c.pi"
done
