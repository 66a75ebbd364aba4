#!/bin/sh
# The data page in a real window under Xvfb, with fresh settings and the
# engine home found beside mxrun: "run" of the symbol editor tests' program
# typed into the command input; Ctrl+3 then shows the "Symbols" tree with
# its categories, the matrix category and a[3x4] opened by keys to show its
# preview (symbols_data_page.png); a double click on "a[3x4]" opens its
# table, titled "a - matrix (3x4)(auto)(sync)" (symbols_table.png). The
# screenshots are kept in the results directory.
# Arguments: mxrun, the results directory, the program.
set -u
mxrun=$1 results=$2 prog=$3
for p in xvfb-run xwininfo xdotool import convert compare; do
  command -v $p >/dev/null 2>&1 || { echo "SKIP: $p is not installed (scripts/install-deps installs it)"; exit 77; }
done
mkdir -p "$results"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cat > "$work/show.sh" <<'SCRIPT'
# Each wait below is a loop of screenshots or window listings: a loaded
# machine can take many seconds, so only a hang reaches the limit of ten
# minutes.
wait_window() {
  i=0
  while [ $i -lt 6000 ] && kill -0 $2 2>/dev/null && ! xwininfo -root -tree | grep -q "\"$1\""; do
    sleep 0.1; i=$((i+1))
  done
  xwininfo -root -tree | grep -q "\"$1\""
}
# Screenshots into $1 until its area $2 (WxH+X+Y) differs from the same
# area of $3.
wait_change() {
  i=0
  while [ $i -lt 6000 ] && kill -0 $p 2>/dev/null; do
    import -window root "$1"
    convert "$1" -crop "$2" +repage now.png
    convert "$3" -crop "$2" +repage before.png
    [ "$(compare -metric AE now.png before.png null: 2>&1)" != 0 ] && return 0
    sleep 0.1; i=$((i+1))
  done
  return 1
}
# The middle row of the selection's highlight in column x of $1 (the tree's
# selected line), empty when there is none.
highlight_row() {
  convert "$1" -crop "1x560+$2+20" +repage -depth 8 txt:- |
    awk -F'[,:]' '/#308DC7/ { y[n++] = $2 } END { if (n) print y[int(n / 2)] + 20 }'
}
cd "$WORK"
mkdir -p config
env -u MOXELHOME11 XDG_CONFIG_HOME=$WORK/config/fresh "$MXRUN" > run.out 2>&1 & p=$!
if wait_window "MOXEL 11 Run-Time Module" $p; then
  w=$(xdotool search --name '^MOXEL 11 Run-Time Module$' | head -n 1)
  xdotool windowfocus --sync "$w"
  import -window root command.png
  # The data page before the run: its tree as a fresh engine has it.
  xdotool key ctrl+3
  wait_change empty.png 760x560+0+20 command.png && echo page > found1
  xdotool key ctrl+1
  wait_change back.png 760x560+0+20 empty.png
  xdotool type --delay 20 "run $PROG"
  xdotool key Return
  # The tree is rebuilt only between commands: once it differs from the
  # fresh one, the run has ended.
  xdotool key ctrl+3
  wait_change tree.png 220x500+40+40 empty.png && echo tree > found2
  # Keys open the matrices and a[3x4]: a click on the tree's empty lower
  # part gives it the focus, Home selects its first line.
  xdotool mousemove 150 500 click 1
  xdotool key Home Down Right Down Right
  i=0
  while [ $i -lt 6000 ]; do
    import -window root data.png
    y=$(highlight_row data.png 200)
    [ -n "$y" ] && [ "$y" -gt 70 ] && { echo "$y" > found3; break; }
    sleep 0.1; i=$((i+1))
  done
  if [ -f found3 ]; then
    xdotool mousemove 150 "$(cat found3)" click --repeat 2 --delay 80 1
    # The table opens beside the tree.
    wait_change table.png 440x300+300+20 data.png && echo table > found4
  fi
fi
kill $p; wait $p
SCRIPT

WORK=$work MXRUN=$mxrun PROG=$prog QT_QPA_PLATFORM=xcb ASAN_OPTIONS=detect_leaks=0 \
  xvfb-run -a -s "-screen 0 1280x1024x24" sh "$work/show.sh" > "$work/xvfb.out" 2>&1

failed=0
check() {  # message, then the command that must succeed
  m=$1; shift
  if "$@"; then echo "PASS: $m"; else echo "FAIL: $m"; failed=1; fi
}
check "Ctrl+3 shows the data page" test -f "$work/found1"
check "after the run the tree shows the program's symbols" test -f "$work/found2"
check "keys select a[3x4] below its category" test -f "$work/found3"
[ -f "$work/data.png" ] && cp "$work/data.png" "$results/symbols_data_page.png"
check "a double click on a[3x4] opens its table" test -f "$work/found4"
[ -f "$work/table.png" ] && cp "$work/table.png" "$results/symbols_table.png"
if [ $failed -ne 0 ]; then
  for f in xvfb.out run.out; do echo "--- $f"; cat "$work/$f" 2>/dev/null; done
fi
exit $failed
