#!/usr/bin/env bash
# libpi as another program meets it: installed into a temporary prefix (the libpi component
# alone), found by pkg-config, a C11 and a C++ program built with nothing but its flags. The C
# program decodes every picture given (complete, and cut in half), round-trips an encode, and
# does all of it again from eight threads at once; its pictures are held against PNGs of the
# same pixels.
#
#   install_test.sh BUILD_DIR SOURCE_DIR SAMPLES_DIR CC CXX [EXTRA_FLAGS]
# EXTRA_FLAGS: the sanitizer flags the library was built with, for the programs too.
set -euo pipefail
build=$1 source=$2 samples=$3 cc=$4 cxx=$5 extra=${6:-}
here=$source/tests/libpi_install
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
fail() { echo "libpi install: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" --component libpi >/dev/null

# The layout: header, the library by its soname, pkg-config file and manual page.
arch=$("$cc" -print-multiarch 2>/dev/null || true)
libdir=$prefix/lib${arch:+/$arch}
[ -f "$prefix/include/pi/pi.h" ] || fail "no include/pi/pi.h"
[ -f "$libdir/pkgconfig/libpi.pc" ] || fail "no lib/$arch/pkgconfig/libpi.pc"
[ -f "$prefix/share/man/man3/libpi.3" ] || fail "no share/man/man3/libpi.3"
# Every function of the header finds the page by its own name.
for function in $(sed -nE 's/^PI_API [^(]*[ *]([a-z_0-9]+)\(.*/\1/p' "$prefix/include/pi/pi.h"); do
  man -M "$prefix/share/man" -w 3 "$function" >/dev/null 2>&1 || fail "no manual page for $function"
done
real=$(readlink -f "$libdir/libpi.so") || fail "no lib/$arch/libpi.so"
soname=$(readelf -d "$real" | sed -nE 's/.*\(SONAME\).*\[(.*)\]/\1/p')
[[ "$soname" =~ ^libpi\.so\.[0-9]+$ ]] || fail "the soname is '$soname', not libpi.so.N"
[ -e "$libdir/$soname" ] || fail "no $soname beside libpi.so"

export PKG_CONFIG_PATH=$libdir/pkgconfig
flags=$(pkg-config --cflags --libs libpi) || fail "pkg-config does not know libpi"
case "$flags" in *"$source"* | *"$build"*) fail "pkg-config names the build: $flags" ;; esac
# shellcheck disable=SC2086  # the flags are words
"$cc" -std=c11 -Wall -Wextra -Wpedantic -Werror $extra "$here/use_libpi.c" $flags -o "$work/use_libpi"
# shellcheck disable=SC2086
"$cxx" -std=c++20 -Wall -Wextra -Wpedantic -Werror $extra "$here/use_libpi.cpp" $flags \
  -o "$work/use_libpi_cxx"

# Pictures with a PNG of the same pixels: the program's own two, and the samples.
pis=("$build/VOSK.001" "$build/VOSK.002")
pngs=("$build/assets/title.png" "$build/assets/entry.png")
if [ -d "$samples" ]; then
  for name in cartoon fsgrad plasma; do
    pis+=("$samples/$name.pi")
    pngs+=("$samples/$name.png")
  done
else
  echo "libpi install: no sample pictures in $samples; the program's own pictures alone"
fi

export LD_LIBRARY_PATH=$libdir
mkdir -p "$work/out"
"$work/use_libpi" "$work/out" "${pis[@]}" || fail "use_libpi failed"
for i in "${!pis[@]}"; do
  ppm=$work/out/$(basename "${pis[$i]}").ppm
  convert "$ppm" -depth 8 "rgb:$work/decoded.rgb"
  convert "${pngs[$i]}" -depth 8 "rgb:$work/expected.rgb"
  cmp -s "$work/decoded.rgb" "$work/expected.rgb" ||
    fail "${pis[$i]}: the decoded picture differs from ${pngs[$i]}"
done
"$work/use_libpi_cxx" "${pis[0]}" || fail "use_libpi_cxx failed"
echo "libpi install: ${#pis[@]} pictures decoded and round-tripped, alone and from eight threads"
