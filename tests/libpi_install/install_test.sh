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
# Every function of the header finds the page by its own name, and the page's NAME lists it, so
# that whatis and apropos know it.
named=$(lexgrog "$prefix/share/man/man3/libpi.3" | sed -nE 's/^[^"]*"([a-z_0-9]+) - .*/\1/p')
for function in $(sed -nE 's/^PI_API [^(]*[ *]([a-z_0-9]+)\(.*/\1/p' "$prefix/include/pi/pi.h"); do
  man -M "$prefix/share/man" -w 3 "$function" >/dev/null 2>&1 || fail "no manual page for $function"
  grep -qx "$function" <<<"$named" || fail "the manual page's NAME does not list $function"
done
[ -f "$libdir/libpi.a" ] || fail "no lib/$arch/libpi.a"
[ -f "$libdir/cmake/libpi/libpiConfig.cmake" ] || fail "no lib/$arch/cmake/libpi/libpiConfig.cmake"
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
unset LD_LIBRARY_PATH

# The manual page's example, a whole program, and the README's recipe for it, run as written:
# from a prefix of the user's own, found by its rpath. The picture's transparent colour is
# colour 0, the four columns at the left of its 16 x 8.
example=$work/recipe/view.c
mkdir -p "$work/recipe"
sed -n '/^# EXAMPLE/,/^# FILES/p' "$source/docs/man/libpi.3.scd" | sed -n '/^```/,/^```/p' |
  sed '1d;$d' | sed 's/\\\\/\\/g' >"$example"
grep -q 'int main' "$example" || fail "the manual page's example is not a whole program"
cp "$source/tests/pictures/transparent.pi" "$work/recipe/picture.pi"
ln -s "$build" "$work/recipe/build"
sed -n '/^### libpi, for programs of your own/,/^## /p' "$source/README.md" | sed -n '/^```sh/,/^```/p' |
  sed '1d;$d' >"$work/recipe/recipe.sh"
grep -q 'cmake --install' "$work/recipe/recipe.sh" || fail "no recipe in the README's libpi section"
# Its cc is the build's compiler, with the flags the library was built with (a sanitizer's).
mkdir -p "$work/bin"
printf '#!/bin/sh\nexec %q %s "$@"\n' "$(command -v "$cc")" "$extra" >"$work/bin/cc"
chmod +x "$work/bin/cc"
said=$(cd "$work/recipe" && HOME=$work/home PATH=$work/bin:$PATH env -u PKG_CONFIG_PATH \
  bash -e recipe.sh | tail -n 1) || fail "the README's recipe does not run as written"
wanted="16 x 8, 8 lines from the file, a comment of 0 bytes, 32 pixels transparent (libpi 1.2.0)"
[ "$said" = "$wanted" ] || fail "the example said '$said', not '$wanted'"

# find_package(libpi) and its two targets; the static one needs no libpi.so to run.
cmake -S "$here/find_package" -B "$work/package" -DCMAKE_PREFIX_PATH="$prefix" \
  -DVIEW_SOURCE="$example" -DCMAKE_C_COMPILER="$cc" -DCMAKE_C_FLAGS="$extra" >/dev/null ||
  fail "find_package(libpi) fails"
cmake --build "$work/package" >/dev/null || fail "the find_package project does not build"
for kind in shared static; do
  said=$("$work/package/view_$kind" "$work/recipe/picture.pi") || fail "view_$kind failed"
  [ "$said" = "$wanted" ] || fail "view_$kind said '$said'"
done
if ldd "$work/package/view_static" | grep -q libpi; then fail "view_static needs libpi.so"; fi
# libpi.a by its name, with the libraries pkg-config gives for a static link.
static_libs=$(pkg-config --static --libs-only-l libpi | sed 's/-lpi\b//')
# shellcheck disable=SC2086  # the flags are words
"$cc" -std=c11 $extra "$example" $(pkg-config --cflags libpi) "$libdir/libpi.a" $static_libs \
  -o "$work/view_a" || fail "libpi.a does not link with pkg-config's static libraries"
said=$("$work/view_a" "$work/recipe/picture.pi") || fail "view_a failed"
[ "$said" = "$wanted" ] || fail "view_a said '$said'"
echo "libpi install: ${#pis[@]} pictures decoded and round-tripped, alone and from eight threads; the manual page's example built by the README's recipe and by find_package, shared and static"
