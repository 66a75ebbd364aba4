#!/bin/sh
# The installed engine as its users see it: installs a build to a temporary
# prefix, builds a C client against it with pkg-config and runs it, and runs
# the installed tmoxel on an example.
# Arguments: source directory, build directory, 1 when that build is
# sanitized, the mxasm program.
set -eu
src=$1 build=$2 sanitized=$3 mxasm=$4

work=$(mktemp -d "${TMPDIR:-/tmp}/moxel_install_XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
# Engine logs and error logs land here; nothing may point at another home.
export TMPDIR="$work"
unset MXRUNHOME11 MXRUN11_CFG LD_LIBRARY_PATH PKG_CONFIG_PATH

# Runs a step quietly and shows its output when it fails.
step() {
  if ! "$@" >"$work/step.log" 2>&1; then
    cat "$work/step.log"
    echo "installed engine test: failed: $*"
    exit 1
  fi
}

if [ "$sanitized" = 1 ]; then
  # A plain client cannot load a sanitized library (the sanitizer runtime
  # must come first): install a plain copy of the same sources instead.
  echo "installed engine test: building a plain copy of the engine"
  step cmake -S "$src" -B plain -G Ninja -DCMAKE_BUILD_TYPE=Debug -DMOXEL_TESTS=OFF -DMOXEL_SANITIZE=OFF
  step cmake --build plain
  build="$work/plain"
fi
step cmake --install "$build" --prefix "$work/prefix"
prefix="$work/prefix"
pc=$(find "$prefix" -name moxel.pc)
[ -n "$pc" ] || { echo "installed engine test: no moxel.pc under $prefix"; exit 1; }
export PKG_CONFIG_PATH="${pc%/moxel.pc}"

# The program r = a' + b, and the sample program.
cat > prog.mxa <<'PROG'
.source "prog.src"
.global a
.global b
.global r
    file 1 1
    target.global r
    push.global a
    '
    push.global b
    +
    =
    eoc
PROG
step "$mxasm" prog.mxa -o prog.mxc
step "$mxasm" "$src/examples/hello.mxa" -o hello.mxc

# The C client, compiled as C against the installed header and library.
step ${CC:-cc} -std=c99 -pedantic -Wall -Wextra -Werror "$src/tests/install/client.c" \
  $(pkg-config --cflags --libs moxel) -o client
home=$(pkg-config --variable=home moxel)
# The graph fonts, the plot symbols and the fonts' acknowledgement in the home.
for f in simplex.fnt duplex.fnt sans.fnt script.fnt greek.fnt symbol.mxp NOTICE; do
  [ -s "$home/fonts/$f" ] || { echo "installed engine test: no $home/fonts/$f"; exit 1; }
done
# The viewer stand-in (built where Qt is found) with its link "mxview.exe".
if [ -e "$build/home/mxview" ]; then
  [ -x "$home/mxview" ] && [ "$(readlink "$home/mxview.exe")" = mxview ] ||
    { echo "installed engine test: no viewer mxview with mxview.exe in $home"; exit 1; }
fi
LD_LIBRARY_PATH="$(pkg-config --variable=libdir moxel)" ./client "$home" prog.mxc

# The installed tmoxel finds its library and its home from its own place.
out=$("$prefix/bin/tmoxel" -b hello.mxc 2>tmoxel.err) || {
  cat tmoxel.err
  echo "installed engine test: tmoxel failed"
  exit 1
}
case "$out" in
  *"3.0000000"*) echo "installed engine test: tmoxel printed $out" ;;
  *) echo "installed engine test: tmoxel printed '$out'"; cat tmoxel.err; exit 1 ;;
esac

# The GUI mxrun (built where Qt and QScintilla are found) is installed beside
# tmoxel and finds libmoxel.so from its own place.
if [ -e "$build/bin/mxrun" ]; then
  [ -x "$prefix/bin/mxrun" ] || { echo "installed engine test: no mxrun beside tmoxel in $prefix/bin"; exit 1; }
  if ldd "$prefix/bin/mxrun" | grep -q 'not found'; then
    ldd "$prefix/bin/mxrun"
    echo "installed engine test: the installed mxrun misses a library"
    exit 1
  fi
fi
