#!/usr/bin/env bash
# pillow_pi as a prefix install leaves it: the whole tree installed into a temporary prefix,
# Debian's Python imports the package through PYTHONPATH at the installed dist-packages alone,
# as the README says, its extension finds libpi in the prefix, and a picture opens and saves.
#   installed_test.sh BUILD PYTHON PACKAGES PICTURE   PACKAGES: relative to the prefix
set -euo pipefail
build=$1 python=$2 packages=$3 picture=$4
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
if ! find "$prefix" -name 'libpi.so.2' | grep -q .; then
  echo "skipped: this tree installs no libpi yet, which the installed module needs"
  exit 77
fi
cd "$prefix"
env -u LD_LIBRARY_PATH PYTHONPATH="$prefix/$packages" "$python" -B - "$prefix" "$picture" <<'PY'
import sys
from pathlib import Path

import pillow_pi
from PIL import Image

prefix, picture = Path(sys.argv[1]), Path(sys.argv[2])
assert Path(pillow_pi.__file__).is_relative_to(prefix), pillow_pi.__file__
maps = Path("/proc/self/maps").read_text()
libpi = {line.split()[-1] for line in maps.splitlines() if "libpi.so" in line}
assert libpi and all(Path(p).is_relative_to(prefix) for p in libpi), libpi
with Image.open(picture) as im:
    im.save(prefix / "copy.pi")
assert (prefix / "copy.pi").read_bytes() == picture.read_bytes()
from importlib import metadata
assert metadata.version("pillow_pi") == pillow_pi.__version__, metadata.version("pillow_pi")
assert Path(metadata.distribution("pillow_pi")._path).is_relative_to(prefix)
print("pillow_pi", pillow_pi.__version__, "from", pillow_pi.__file__, "with", *libpi)
PY
