#!/usr/bin/env bash
# pitool's bash completion, run through bash's own compgen in a folder of names with spaces:
# each case is the words typed (the last one being completed) and the whole reply, one name a
# line, so that a name split at its space or a missing or extra word fails the case.
#
# completion_test.sh COMPLETION_SCRIPT
set -uo pipefail
script=$(realpath "$1")
work=$(mktemp -d "${TMPDIR:-/tmp}/completion_test.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
touch "my pic.pi" OTHER.PI "art one.png" notes.txt
mkdir "sub dir"
failures=0

# expect 'REPLY;REPLY;...' WORD...: the reply to completing the last WORD, in any order.
expect() {
  local want=$1
  shift
  local got
  got=$(bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _pitool
                 printf "%s\n" "${COMPREPLY[@]}"' _ "$script" "$@" | sed '/^$/d' | sort)
  want=$(tr ';' '\n' <<<"$want" | sed '/^$/d' | sort)
  if [ "$got" != "$want" ]; then
    echo "FAILED: pitool completion of '$*':" >&2
    diff <(echo "$want") <(echo "$got") | sed 's/^/  /' >&2
    failures=$((failures + 1))
  fi
}

pis='my pic.pi;OTHER.PI;sub dir'
pngs='art one.png;sub dir'
everything='my pic.pi;OTHER.PI;art one.png;notes.txt;sub dir'

expect 'decode' pitool de
expect 'decode;encode;info;help' pitool ''
# Names with spaces, whole; the picture names of each command; the output after decode's input.
expect "$pis" pitool decode ''
expect 'my pic.pi' pitool decode my
expect 'my pic.pi;OTHER.PI;art one.png;sub dir' pitool decode 'my pic.pi' ''
expect "$pngs" pitool encode ''
expect "$pngs" pitool encode --quantize ''
expect "$pis" pitool info 'my pic.pi' ''
# Options before the command, and values that are not commands or inputs.
expect "$pis" pitool -j 4 decode ''
expect "$pis" pitool -v -o 'sub dir' decode ''
expect "$pis" pitool decode -j 4 ''
expect "$pis" pitool decode -j4 ''
expect "$pngs" pitool encode --comment 'a comment' ''
expect "$pngs" pitool encode --aspect = 2,1 ''
expect 'decode;encode;info;help' pitool -j 4 ''
expect '--verbose;--version' pitool --ver
expect '--no-clobber;--null' pitool decode --n
expect '--null' pitool -v decode --nu
expect '--text' pitool info --t
# The values of options: a folder or file after -o (also closing a cluster), numbers after -j.
expect "$everything" pitool decode -o ''
expect "$everything" pitool decode -qo ''
expect "$everything" pitool decode --output = ''
expect "$everything" pitool decode --files-from ''
expect "1;2;4;8;$(nproc)" pitool decode -j ''
expect 'sjis;bytes' pitool info --text ''
expect '' pitool encode --position ''
expect 'encode' pitool help e
# After --, a word beginning with - is a name.
expect '' pitool decode -- -x

if [ "$failures" -ne 0 ]; then
  echo "completion_test: $failures failures" >&2
  exit 1
fi
echo "completion_test: every case completes as it should"
