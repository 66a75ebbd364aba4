#!/bin/sh
# tmoxel and mxrun under address-space limits (ulimit -v) on all the
# machine's processors: no BLAS count in the environment, or one that
# OpenBLAS cannot use (0, a text) or that is more than the limit holds.
# Each run multiplies two matrices on BLAS's threads and writes an element
# of the product (400) to a file, then ends with 0; a run that has not
# ended after five minutes hangs (status 124). mxrun runs in a real window under Xvfb, with fresh
# settings or with its help page shown at start: the page says so when the
# limit leaves too little for its browser (and shows the browser when the
# limit holds it). Under a limit too small for its window, mxrun says so
# and ends with 1. F1 on "sqrt" typed into the command input of a fresh
# mxrun shows the help page first: it says so there too, beside the index
# (mxrun_f1_LIMIT.png in the results directory).
# Arguments: tmoxel and mxrun of a build without the sanitizers (whose
# runtimes cannot start under a limit), the results directory, the program.
set -u
LIB=$(cd "$(dirname "$0")/.." && pwd)/real_window_lib.sh
. "$LIB"
TMOXEL=$1 MXRUN=$2 RESULTS=$3 PROGRAM=$4
begin_check Xvfb xauth xwininfo xdotool import convert
COUNTS="OPENBLAS_NUM_THREADS GOTO_NUM_THREADS OMP_NUM_THREADS"

cat > "$WORK/show.sh" <<'SCRIPT'
. "$LIB"
cd "$WORK"
# Settings whose page shown at start is the help page (the navigation
# bar's index 4).
mkdir -p "help/Orvane Systems, Inc."
printf '[11]\nx64\\Main\\NavIndex=4\n' > "help/Orvane Systems, Inc./MOXEL.conf"

# Runs "$@" under the limit $1 (kB) in the directory $2 with no BLAS count
# but the setting $3 ("-" for none); its status goes into $2/status.
run_limited() {
  limit=$1 dir=$2 setting=$3; shift 3
  mkdir -p "$dir"
  if [ "$setting" = - ]; then set -- env "$@"; else set -- env "$setting" "$@"; fi
  (cd "$dir" && env -u OPENBLAS_NUM_THREADS -u GOTO_NUM_THREADS -u OMP_NUM_THREADS -u MOXELHOME11 \
     timeout -k 10 300 sh -c 'ulimit -v "$0" && exec "$@"' "$limit" "$@" > out 2> err < /dev/null; echo $? > status)
}

for limit in 600000 1000000 2000000 3000000; do
  run_limited $limit "tmoxel_$limit" - "$TMOXEL" -o -b "$PROGRAM"
  run_limited $limit "mxrun_fresh_$limit" - XDG_CONFIG_HOME="$WORK/config_fresh_$limit" "$MXRUN" -b "$PROGRAM"
  cp -r help "config_help_$limit"
  run_limited $limit "mxrun_help_$limit" - XDG_CONFIG_HOME="$WORK/config_help_$limit" "$MXRUN" -b "$PROGRAM"
done
for limit in 1000000 2000000; do
  for setting in OPENBLAS_NUM_THREADS=0 OPENBLAS_NUM_THREADS=abc OPENBLAS_NUM_THREADS=99999 GOTO_NUM_THREADS=0 \
                 GOTO_NUM_THREADS=abc OMP_NUM_THREADS=0 OMP_NUM_THREADS=99999; do
    run_limited $limit "tmoxel_${setting}_$limit" $setting "$TMOXEL" -o -b "$PROGRAM"
    run_limited $limit "mxrun_${setting}_$limit" $setting XDG_CONFIG_HOME="$WORK/config_${setting}_$limit" "$MXRUN" -b "$PROGRAM"
  done
done
run_limited 400000 mxrun_small - XDG_CONFIG_HOME="$WORK/config_small" "$MXRUN" -b "$PROGRAM"

# F1 in a fresh mxrun under the limit, its window moved to the top left
# corner: once it has said why there is no browser and the index shows the
# word selected (in the selection's blue), the notice shows in the middle of
# the page's right pane (dark text), where the index would lie had it taken
# the page's whole width.
for limit in 550000 1000000; do
  dir="mxrun_f1_$limit"
  mkdir -p "$dir"
  (cd "$dir" && exec env -u MOXELHOME11 XDG_CONFIG_HOME="$WORK/config_f1_$limit" \
     sh -c 'ulimit -v "$0" && exec "$@"' "$limit" "$MXRUN" > out 2> err < /dev/null) & p=$!
  if wait_window '"MOXEL 11 Run-Time Module"' $p; then
    w=$(xdotool search --name '^MOXEL 11 Run-Time Module$' | head -n 1)
    xdotool windowmove --sync "$w" 0 0
    xdotool windowfocus --sync "$w"
    xdotool type --delay 20 sqrt
    xdotool key F1
    if until_true 'grep -q "The help browser needs" "$dir/err"' $p; then
      i=0
      while [ $i -lt 6000 ] && kill -0 $p 2>/dev/null; do
        import -window root "$dir/shot.png"
        if has_colour "$dir/shot.png" 230x260+36+90 '#308CC6'; then
          [ "$(convert "$dir/shot.png" -crop 400x80+330+160 +repage -colorspace Gray -format '%[fx:minima < 0.3]' info:)" = 1 ] &&
            echo shown > "$dir/notice"
          break
        fi
        sleep 0.1; i=$((i+1))
      done
    fi
  fi
  kill $p; wait $p
done
SCRIPT

export LIB WORK TMOXEL MXRUN PROGRAM
run_under_xvfb "$WORK/show.sh"

status() { cat "$WORK/$1/status" 2>/dev/null || echo "no result"; }
ran() { test "$(status "$1")" = 0 && grep -q '400\.00000' "$WORK/$1/limits.out" 2>/dev/null; }
said() { grep -q "$2" "$WORK/$1/err" 2>/dev/null; }
for limit in 600000 1000000 2000000 3000000; do
  for run in "tmoxel_$limit" "mxrun_fresh_$limit" "mxrun_help_$limit"; do
    check "$run: ends with 0 (got: $(status $run)) and writes the product" ran $run
  done
done
browser="The help browser needs"
for limit in 600000 1000000; do
  check "mxrun under $limit kB: its help page says the browser does not fit" said "mxrun_help_$limit" "$browser"
done
check "mxrun under 3000000 kB: its help page makes the browser, refusing nothing" eval '! said mxrun_help_3000000 "$browser"'
for limit in 1000000 2000000; do
  for setting in OPENBLAS_NUM_THREADS=0 OPENBLAS_NUM_THREADS=abc OPENBLAS_NUM_THREADS=99999 GOTO_NUM_THREADS=0 \
                 GOTO_NUM_THREADS=abc OMP_NUM_THREADS=0 OMP_NUM_THREADS=99999; do
    for program in tmoxel mxrun; do
      run="${program}_${setting}_$limit"
      check "$run: ends with 0 (got: $(status $run)) and writes the product" ran $run
    done
  done
done
for limit in 550000 1000000; do
  check "mxrun under $limit kB: F1 first shows the help page with its notice beside the index" \
    test -f "$WORK/mxrun_f1_$limit/notice"
  keep_shot "mxrun_f1_$limit/shot.png" "mxrun_f1_$limit.png"
done
check "mxrun under 400000 kB: ends with 1 (got: $(status mxrun_small))" test "$(status mxrun_small)" = 1
check "mxrun under 400000 kB: says the limit is too small for its window" \
  said mxrun_small "^mxrun: the address-space limit (ulimit -v) leaves [0-9]* MiB of address space, and the window needs"
if [ $failed -ne 0 ]; then
  for f in "$WORK"/*/err; do echo "--- $f"; cat "$f"; done
fi
finish
