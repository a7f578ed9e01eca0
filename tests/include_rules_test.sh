#!/usr/bin/env bash
# scripts/check-includes on small trees of its own: it passes a tree whose includes the table
# allows and fails one with an include the table forbids, naming the file, line and rooms; then
# the repository's own sources against docs/design.md.
set -euo pipefail
check=$1
source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "include rules: $*" >&2; exit 1; }

mkdir -p "$work/docs" "$work/core" "$work/machine" "$work/tool/plugin"
cat > "$work/docs/design.md" <<'TABLE'
# A house

## Which room may include which

| room | may include |
|---|---|
| `core/`, `libpi/` | nothing but itself |
| `machine/` | `core/`, `libpi/` (whose public header is <pi/pi.h>) |
| `tool/` | `core/` |
| `tool/plugin/`, `tool/one.cpp` | `core/`, `machine/` |

## Something else

| `machine/` | `tool/` |
TABLE
echo '#pragma once' > "$work/core/a.h"
printf '#include "core/a.h"\n#include <vector>\n#include <pi/pi.h>\n' > "$work/machine/m.h"
printf '#include "core/a.h"\n#include "b.h"\n' > "$work/tool/t.cpp"
echo '#pragma once' > "$work/tool/b.h"
printf '#include "machine/m.h"\n' > "$work/tool/one.cpp"
printf '#include "machine/m.h"\n' > "$work/tool/plugin/p.cpp"
out=$("$check" "$work" 2>&1) || fail "a tree within the table is refused: $out"

printf '#include <pi/pi.h>\n' >> "$work/tool/t.cpp"
if out=$("$check" "$work" 2>&1); then fail "tool/ including <pi/pi.h> (libpi/) passed"; fi
grep -q 'tool/t.cpp:3: tool/ may not include libpi/' <<<"$out" || fail "not named: $out"
sed -i '$d' "$work/tool/t.cpp"

printf '#include "machine/m.h"\n' >> "$work/tool/t.cpp"
if out=$("$check" "$work" 2>&1); then fail "tool/ including machine/ passed"; fi
grep -q 'tool/t.cpp:3: tool/ may not include machine/' <<<"$out" || fail "not named: $out"
sed -i '$d' "$work/tool/t.cpp"

printf '#include "tool/b.h"\n' >> "$work/core/a.h"
if out=$("$check" "$work" 2>&1); then fail "the core including a room above it passed"; fi
grep -q 'core/a.h:2: core/ may not include tool/' <<<"$out" || fail "not named: $out"
sed -i '$d' "$work/core/a.h"

mkdir -p "$work/other" && echo '#pragma once' > "$work/other/o.h"
if out=$("$check" "$work" 2>&1); then fail "a room missing from the table passed"; fi
grep -q 'other/o.h: its room is not in the table' <<<"$out" || fail "not named: $out"
rm -r "$work/other"

"$check" "$source" || fail "the repository's own includes break the table"
