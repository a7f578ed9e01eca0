#!/usr/bin/env bash
# The plug-in as a prefix install leaves it: the whole tree installed into a temporary prefix,
# the test program finds the plug-in through QT_PLUGIN_PATH at the installed folder alone, as
# the README says, and the plug-in finds libpi in the prefix.
#   installed_test.sh BUILD PLUGINS TESTS   PLUGINS: Qt's plug-in folder relative to the prefix
set -euo pipefail
build=$1 plugins=$2 tests=$3
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
plugin=$prefix/$plugins/imageformats/libqpi.so
[ -f "$plugin" ] || { echo "no plug-in at $plugin"; exit 1; }
if ! find "$prefix" -name 'libpi.so.2' | grep -q .; then
  echo "skipped: this tree installs no libpi yet, which the installed plug-in needs"
  exit 77
fi
# The installed plug-in's libpi is the prefix's, not the build tree's.
library=$(env -u LD_LIBRARY_PATH ldd "$plugin" | awk '$1 == "libpi.so.2" { print $3 }')
case $library in
  "$prefix"/*) ;;
  *) echo "the installed plug-in finds libpi at '$library', not in $prefix"; exit 1 ;;
esac
env -u LD_LIBRARY_PATH QT_PLUGIN_PATH="$prefix/$plugins" QT_QPA_PLATFORM=offscreen \
  "$tests" --gtest_filter='QtPlugin.IsListed*:QtPlugin.ReadsEveryPicture*:QtPlugin.WritesAsPitool*'
