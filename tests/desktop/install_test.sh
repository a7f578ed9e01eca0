#!/usr/bin/env bash
# The installed tree as a user meets it: cmake --install into a temporary prefix, then
# bmicheck started from elsewhere finds its pictures (or says in one line where they are not),
# the gdk-pixbuf module is found through a loader cache made by gdk-pixbuf-query-loaders, the
# thumbnailer entry makes a thumbnail, the manual pages render and name every option --help
# names, and the bash completion completes.
#
# install_test.sh BUILD_DIR PIXBUF_TEST SAMPLES_DIR [SANITIZER_RUNTIME]
# SANITIZER_RUNTIME: the sanitized build's libasan, preloaded into the system's programs that
# load the module (their own leaks are not looked for).
set -uo pipefail
build=$1 pixbuf_test=$2 samples=$3 runtime=${4:-}
# host COMMAND...: one of the system's programs, which may load the module.
host() {
  if [ -n "$runtime" ]; then
    LD_PRELOAD=$runtime ASAN_OPTIONS=detect_leaks=0 "$@"
  else
    "$@"
  fi
}

work=$(mktemp -d "${TMPDIR:-/tmp}/install_test.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAILED: $*" >&2; failures=$((failures + 1)); }
# has_line LINE TEXT: whether one of TEXT's lines is LINE. Output is looked at once it is whole,
# never through a pipe to a reader that stops at the first match: under pipefail the writer it
# leaves behind can die of SIGPIPE and fail a check that holds.
has_line() {
  local line
  while IFS= read -r line; do
    [ "$line" = "$1" ] && return 0
  done <<<"$2"
  return 1
}

prefix=$work/prefix
if ! cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1; then
  cat "$work/install.log" >&2
  fail "cmake --install"
  exit 1
fi

for f in bin/bmicheck bin/pitool share/bmicheck/VOSK.001 share/bmicheck/VOSK.002 \
         share/man/man1/bmicheck.1 share/man/man1/pitool.1 \
         share/bash-completion/completions/pitool share/mime/packages/x-pi.xml \
         share/thumbnailers/pi.thumbnailer share/applications/bmicheck.desktop \
         share/icons/hicolor/48x48/mimetypes/image-x-pi.png; do
  [ -f "$prefix/$f" ] || fail "not installed: $f"
done
module=$(find "$prefix" -name libpixbufloader-pi.so -print -quit)
[ -n "$module" ] || fail "not installed: the gdk-pixbuf module"
[ -f "$prefix/share/mime/image/x-pi.xml" ] || fail "the MIME cache of the prefix was not made"
# The MIME type has an icon of its own, not the launcher's.
grep -q '<icon name="image-x-pi"/>' "$prefix/share/mime/packages/x-pi.xml" ||
  fail "the MIME type does not name its own icon"

# ---- bmicheck finds its pictures ------------------------------------------------------------
printf '<wait>Q' >"$work/quit.keys"
# run FOLDER EXECUTABLE: in FOLDER, headless; leaves its standard error and trace in $work.
run() {
  (cd "$1" && "$2" --headless --keys "$work/quit.keys" --trace "$work/trace" 2>"$work/stderr")
}
opened() { grep -m 1 'int 21 3d VOSK.001' "$work/trace"; }
# opened_with STATUS: the title's load ended with STATUS.
opened_with() { [[ $(opened) == *" -> $1" ]]; }

mkdir -p "$work/elsewhere" "$work/lone" "$work/beside" "$work/with_one"
run "$work/elsewhere" "$prefix/bin/bmicheck" || fail "installed bmicheck: exit $?"
opened_with 5 || fail "installed bmicheck did not open its installed pictures: $(opened)"
[ ! -s "$work/stderr" ] || fail "installed bmicheck said: $(cat "$work/stderr")"

cp "$prefix/bin/bmicheck" "$prefix/share/bmicheck/VOSK.001" "$prefix/share/bmicheck/VOSK.002" \
  "$work/beside/"
run "$work/elsewhere" "$work/beside/bmicheck" || fail "bmicheck beside its pictures: exit $?"
opened_with 5 || fail "bmicheck did not open the pictures beside it: $(opened)"

# The current directory wins when it holds both, in any case of their names.
cp "$prefix/share/bmicheck/VOSK.001" "$work/elsewhere/vosk.001"
cp "$prefix/share/bmicheck/VOSK.002" "$work/elsewhere/Vosk.002"
cp "$prefix/bin/bmicheck" "$work/lone/"
run "$work/elsewhere" "$work/lone/bmicheck" || fail "bmicheck in a folder of pictures: exit $?"
opened_with 5 || fail "bmicheck did not open the current directory's pictures"
[ ! -s "$work/stderr" ] || fail "bmicheck with its pictures said: $(cat "$work/stderr")"

# Found nowhere: one line naming the folder and how to start, and the program runs as it is.
cp "$prefix/share/bmicheck/VOSK.001" "$work/with_one/"
for case in "$work/lone|VOSK.001 and VOSK.002 are not in $work/lone|err 2" \
            "$work/with_one|VOSK.002 is not in $work/with_one|5"; do
  IFS='|' read -r folder said status <<<"$case"
  run "$folder" "$work/lone/bmicheck" || fail "bmicheck without pictures: exit $?"
  [ "$(wc -l <"$work/stderr")" -eq 1 ] || fail "not one line: $(cat "$work/stderr")"
  grep -qF "bmicheck: $said" "$work/stderr" || fail "the line does not say '$said': $(cat "$work/stderr")"
  grep -qF "cd FOLDER && bmicheck" "$work/stderr" || fail "the line does not say how to start"
  # The program runs as it is, opening its pictures by name in the current directory.
  opened_with "$status" || fail "in $folder the title's load was not '$status': $(opened)"
done

# ---- the gdk-pixbuf module, the MIME type and the thumbnailer ---------------------------------
query=$(pkg-config --variable=gdk_pixbuf_query_loaders gdk-pixbuf-2.0)
cache=$work/loaders.cache
host "$query" "$module" >"$cache" || fail "gdk-pixbuf-query-loaders"
grep -q '"image/x-pi"' "$cache" || fail "the loader cache does not list image/x-pi"
export GDK_PIXBUF_MODULE_FILE=$cache XDG_DATA_DIRS=$prefix/share:/usr/share
"$pixbuf_test" --gtest_brief=1 || fail "the module's tests"

if [ ! -f "$samples/plasma.pi" ]; then
  echo "install_test: no samples in $samples: the thumbnailer is not tried"
else
  exec_line=$(sed -n 's/^Exec=//p' "$prefix/share/thumbnailers/pi.thumbnailer")
  command=${exec_line//%s/128}
  command=${command//%u/file://$samples/plasma.pi}
  command=${command//%o/$work/thumb.png}
  eval "host $command" || fail "the thumbnailer: $command"
  # A PNG 128 pixels wide: the signature, then IHDR's width.
  if [ -f "$work/thumb.png" ]; then
    [ "$(od -An -tx1 -N8 "$work/thumb.png" | tr -d ' ')" = 89504e470d0a1a0a ] ||
      fail "the thumbnail is no PNG"
    [ "$(od -An -tu1 -j16 -N4 "$work/thumb.png" | tr -s ' ')" = " 0 0 0 128" ] ||
      fail "the thumbnail is not 128 wide"
  else
    fail "no thumbnail made"
  fi
fi
# A thumbnail's memory is bounded by the header's size at a byte a pixel: a 120-byte file whose
# header says 1,280 x 65,535 is decoded in well under the 250 MB its full-size pixbuf would take
# (the address space is held to 160 MB), and told for what it is, a file cut short.
if [ -z "$runtime" ]; then
  { printf 'Pi\x1a\x00\x80\x00\x00\x04TEST\x00\x00\x05\x00\xff\xff'; printf 'U%.0s' {1..102}; } \
    >"$work/tall.pi"
  said=$( (ulimit -v 160000; gdk-pixbuf-thumbnailer -s 128 "$work/tall.pi" "$work/tall.png") 2>&1)
  [[ $said == *"PI_SHORT_BODY (-35)"*"0 of 65535 lines"* ]] ||
    fail "the thumbnailer on a tall picture's header said: $said"
fi
unset GDK_PIXBUF_MODULE_FILE XDG_DATA_DIRS

# ---- the manual pages ------------------------------------------------------------------------
for tool in bmicheck pitool; do
  page=$prefix/share/man/man1/$tool.1
  if ! LC_ALL=C MANWIDTH=200 man --warnings -E ascii -P cat -l "$page" >"$work/$tool.txt" \
       2>"$work/$tool.warn"; then
    fail "man -l $tool.1"
  fi
  [ ! -s "$work/$tool.warn" ] || fail "man -l $tool.1 warns: $(cat "$work/$tool.warn")"
  "$prefix/bin/$tool" --help >"$work/$tool.help" || fail "$tool --help"
  options=$(grep -oE -- '(^|[ ,[])--?[a-z][a-z-]*' "$work/$tool.help" | tr -d ' ,[' | sort -u)
  [ -n "$options" ] || fail "no options found in $tool --help"
  for option in $options; do
    grep -qE -- "(^|[^a-z-])$option([^a-z-]|\$)" "$work/$tool.txt" ||
      fail "the manual page of $tool does not name $option"
  done
done

# ---- bash completion -------------------------------------------------------------------------
completion=$prefix/share/bash-completion/completions/pitool
complete_words() {
  bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _pitool;
           printf "%s\n" "${COMPREPLY[@]}"' _ "$completion" "$@"
}
[ "$(complete_words pitool de)" = decode ] || fail "completion of 'pitool de': $(complete_words pitool de)"
has_line --jobs "$(complete_words pitool decode --jo)" || fail "completion of --jo"
has_line --quantize "$(complete_words pitool encode --qu)" || fail "completion of --qu"
has_line encode "$(complete_words pitool help e)" || fail "completion of help e"
has_line sjis "$(complete_words pitool info --text '')" || fail "completion of --text's value"
# Every long option a command's usage names is completed after that command.
for command in decode encode info; do
  "$prefix/bin/pitool" help "$command" >"$work/help.$command"
  completed=$(complete_words pitool "$command" --)
  for option in $(grep -oE -- '--[a-z][a-z-]*' "$work/help.$command" | sort -u); do
    case $option in --version) continue ;; esac  # of pitool itself, not of a command
    has_line "$option" "$completed" || fail "completion of pitool $command lacks $option"
  done
done

if [ "$failures" -ne 0 ]; then
  echo "install_test: $failures failures" >&2
  exit 1
fi
echo "install_test: all good"
