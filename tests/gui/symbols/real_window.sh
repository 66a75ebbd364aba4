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
LIB=$(cd "$(dirname "$0")/.." && pwd)/real_window_lib.sh
. "$LIB"
MXRUN=$1 RESULTS=$2 PROG=$3
begin_check Xvfb xauth xwininfo xdotool import convert compare

cat > "$WORK/show.sh" <<'SCRIPT'
. "$LIB"
# The middle row of the selection's highlight in column x of $1 (the tree's
# selected line), empty when there is none.
highlight_row() {
  convert "$1" -crop "1x560+$2+20" +repage -depth 8 txt:- |
    awk -F'[,:]' '/#308DC7/ { y[n++] = $2 } END { if (n) print y[int(n / 2)] + 20 }'
}
if start_mxrun; then
  # The areas below are read at fixed places of the screen: the window goes
  # to its top left corner (a first start places it at 200, 200).
  xdotool windowmove --sync "$w" 0 0
  import -window root command.png
  # The data page before the run: its tree as a fresh engine has it.
  xdotool key ctrl+3
  wait_change empty.png 760x560+0+20 command.png $p && echo page > found1
  xdotool key ctrl+1
  wait_change back.png 760x560+0+20 empty.png $p
  xdotool type --delay 20 "run $PROG"
  xdotool key Return
  # The tree is rebuilt only between commands: once it differs from the
  # fresh one, the run has ended.
  xdotool key ctrl+3
  wait_change tree.png 220x500+40+40 empty.png $p && echo tree > found2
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
    wait_change table.png 440x300+300+20 data.png $p && echo table > found4
  fi
fi
kill $p; wait $p
SCRIPT

export LIB WORK MXRUN PROG
run_under_xvfb "$WORK/show.sh"

check "Ctrl+3 shows the data page" test -f "$WORK/found1"
check "after the run the tree shows the program's symbols" test -f "$WORK/found2"
check "keys select a[3x4] below its category" test -f "$WORK/found3"
keep_shot data.png symbols_data_page.png
check "a double click on a[3x4] opens its table" test -f "$WORK/found4"
keep_shot table.png symbols_table.png
finish run.out
