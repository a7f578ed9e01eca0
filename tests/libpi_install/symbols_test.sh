#!/usr/bin/env bash
# The library exports the functions its header declares (PI_API) and nothing else.
#   symbols_test.sh LIBRARY HEADER
set -euo pipefail
library=$1 header=$2
declared=$(sed -nE 's/^PI_API [^(]*[ *]([a-z_0-9]+)\(.*/\1/p' "$header" | sort -u)
exported=$(nm -D --defined-only "$library" | awk '{print $3}' | sort -u)
[ -n "$declared" ] || { echo "symbols: no PI_API declarations in $header" >&2; exit 1; }
if [ "$declared" != "$exported" ]; then
  echo "symbols: $library exports otherwise than $header declares" >&2
  diff <(echo "$declared") <(echo "$exported") | sed -n 's/^[<>]/&/p' >&2 || true
  echo "symbols: (< declared, not exported; > exported, not declared)" >&2
  exit 1
fi
echo "symbols: $(echo "$declared" | wc -l) functions, each declared and exported"
