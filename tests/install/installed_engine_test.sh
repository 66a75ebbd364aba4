#!/bin/sh
# The installed engine as its users see it: installs a build to a temporary
# prefix, builds the README's C client against it with pkg-config and runs
# it, and runs the installed tmoxel on an example assembled by the installed
# mxasm.
# Also the program tools, the viewer, the manual pages, the examples with
# their source texts and the help pages installed with it.
# Arguments: source directory, build directory, 1 when that build is
# sanitized, the build's C compiler, the engine's version.
set -eu
src=$1 build=$2 sanitized=$3 cc=$4 version=$5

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

# A sanitized library needs its sanitizer's runtime loaded first: the client
# is then built with the same compiler and sanitizers as the library.
client_flags=""
if [ "$sanitized" = 1 ]; then
  client_flags="-fsanitize=address,undefined -fno-omit-frame-pointer"
  # clang's C driver leaves out the C++ part of UBSan's runtime, which the
  # library's checks call.
  case "$(basename "$cc")" in
    *clang*) client_flags="$client_flags -fsanitize-link-c++-runtime -lstdc++" ;;
  esac
fi
step cmake --install "$build" --prefix "$work/prefix"
prefix="$work/prefix"
pc=$(find "$prefix" -name moxel.pc)
[ -n "$pc" ] || { echo "installed engine test: no moxel.pc under $prefix"; exit 1; }
export PKG_CONFIG_PATH="${pc%/moxel.pc}"

# The program tools beside tmoxel: mxasm (the installed one assembles the
# programs below) and sheetio-dump, each answering --help and --version.
for tool in mxasm sheetio-dump; do
  [ -x "$prefix/bin/$tool" ] || { echo "installed engine test: no $prefix/bin/$tool"; exit 1; }
  step "$prefix/bin/$tool" --help
  grep -q "^usage: $tool" "$work/step.log" || { echo "installed engine test: $tool --help printed no usage"; exit 1; }
  step "$prefix/bin/$tool" --version
  grep -qx "$tool $version" "$work/step.log" || { echo "installed engine test: $tool --version: $(cat "$work/step.log")"; exit 1; }
done
mxasm="$prefix/bin/mxasm"

# A manual page for each program installed on PATH, and each page of the
# source tree installed; every one renders by man without a warning.
for program in "$prefix"/bin/*; do
  name=$(basename "$program")
  [ -s "$prefix/share/man/man1/$name.1" ] || { echo "installed engine test: $prefix/bin/$name has no manual page"; exit 1; }
done
for page in $(cd "$src/docs/man" && ls *.1 | sed 's/\.1$//'); do
  file="$prefix/share/man/man1/$page.1"
  [ -s "$file" ] || { echo "installed engine test: no manual page $file"; exit 1; }
  MANWIDTH=80 MANPAGER=cat PAGER=cat man --warnings -l "$file" >"$work/man.out" 2>"$work/man.err" ||
    { cat "$work/man.err"; echo "installed engine test: man -l $file failed"; exit 1; }
  if [ -s "$work/man.err" ]; then
    cat "$work/man.err"
    echo "installed engine test: man -l $file warned"
    exit 1
  fi
  grep -q "^NAME" "$work/man.out" && grep -q "$page" "$work/man.out" ||
    { cat "$work/man.out"; echo "installed engine test: $file renders no NAME section"; exit 1; }
done

# The README's C client and its program r = a' + b, and the sample program.
step "$mxasm" "$src/examples/client.mxa" -o client.mxc
step "$mxasm" "$src/examples/hello.mxa" -o hello.mxc

# The C client, compiled as C against the installed header and library.
step "$cc" -std=c99 -pedantic -Wall -Wextra -Werror $client_flags "$src/examples/client.c" \
  $(pkg-config --cflags --libs moxel) -o client
home=$(pkg-config --variable=home moxel)
# The graph fonts, the plot symbols and the fonts' acknowledgement in the home.
for f in simplex.fnt duplex.fnt sans.fnt script.fnt greek.fnt symbol.mxp NOTICE; do
  [ -s "$home/fonts/$f" ] || { echo "installed engine test: no $home/fonts/$f"; exit 1; }
done
# The viewer stand-in (built where Qt is found), on PATH beside tmoxel, and
# in the home, where the front ends start it, as links to it of its own
# name and "mxview.exe"; its --help and --version need no display.
if [ -e "$build/home/mxview" ]; then
  [ -x "$prefix/bin/mxview" ] && [ ! -L "$prefix/bin/mxview" ] ||
    { echo "installed engine test: no viewer $prefix/bin/mxview"; exit 1; }
  [ "$(readlink -f "$home/mxview")" = "$(readlink -f "$prefix/bin/mxview")" ] &&
    [ "$(readlink "$home/mxview.exe")" = mxview ] ||
    { echo "installed engine test: $home/mxview and mxview.exe do not lead to $prefix/bin/mxview"; exit 1; }
  case "$(readlink "$home/mxview")" in
    /*) echo "installed engine test: $home/mxview names its program by an absolute path"; exit 1 ;;
  esac
  step env -u DISPLAY QT_QPA_PLATFORM= "$home/mxview" --help
  grep -q "^usage: mxview" "$work/step.log" || { echo "installed engine test: mxview --help printed no usage"; exit 1; }
  step env -u DISPLAY QT_QPA_PLATFORM= "$home/mxview" --version
  grep -qx "mxview $version" "$work/step.log" || { echo "installed engine test: mxview --version: $(cat "$work/step.log")"; exit 1; }
fi
# r = a' + 10 for a = [1 2 3; 4 5 6], row by row.
rows=$(LD_LIBRARY_PATH="$(pkg-config --variable=libdir moxel)" ./client "$home" client.mxc) || {
  echo "installed engine test: the client failed: $rows"
  exit 1
}
expected=" 11 14
 12 15
 13 16"
[ "$rows" = "$expected" ] || { echo "installed engine test: the client printed '$rows'"; exit 1; }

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

# The examples and their source texts: the installed debugger lists an
# installed example's source from another directory.
examples="$prefix/share/moxel/examples"
for stem in $(cd "$src/examples" && ls *.mxa | sed 's/\.mxa$//'); do
  [ -s "$examples/$stem.mxc" ] && cmp -s "$examples/$stem.src" "$src/examples/$stem.src" ||
    { echo "installed engine test: no example $stem.mxc with its source $stem.src in $examples"; exit 1; }
done
out=$(printf 'debug %s\nl\nq\nquit\n' "$examples/loop.mxc" | "$prefix/bin/tmoxel" -o 2>tmoxel.err)
case "$out" in
  *"<mps>(1)::$examples/loop.src"*"->    1. n = 0;"*) ;;
  *) echo "installed engine test: the debugger showed '$out'"; cat tmoxel.err; exit 1 ;;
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
  # Its help pages, made from the reference table, in the home.
  for f in help.properties index.html cmdref.html print.html dir-include.html; do
    [ -s "$home/help/$f" ] || { echo "installed engine test: no help page $home/help/$f"; exit 1; }
  done
fi
