#!/bin/sh
# The graph viewer link and the help page in real windows under Xvfb, with
# fresh settings and the engine home found beside mxrun: "run" of a program
# that draws the sample x-y graph and calls showpqg("", ""), typed into the
# command input, brings up the viewer's window with the graph beside the
# mxrun window (mxrun_graph.png); then Ctrl+5 shows the help page, its index
# tree beside the home's "index.html" (mxrun_help_page.png). The screenshots
# are kept in the results directory.
# Arguments: mxrun, the results directory, the program.
set -u
LIB=$(cd "$(dirname "$0")/.." && pwd)/real_window_lib.sh
. "$LIB"
MXRUN=$1 RESULTS=$2 PROG=$3
begin_check Xvfb xauth xwininfo xdotool import convert compare

cat > "$WORK/show.sh" <<'SCRIPT'
. "$LIB"
if start_mxrun; then
  xdotool type --delay 20 "run $PROG"
  xdotool key Return
  # The viewer's window is titled after the graph's temporary copy; moved
  # aside, so that both windows show.
  if wait_window '"mxview - [^"]*moxel_[^"]*\.tkf"' $p; then
    v=$(xdotool search --name '^mxview - ' | head -n 1)
    xdotool getwindowpid "$v" > viewer.pid 2>/dev/null
    xdotool windowmove --sync "$v" 420 330
    xwininfo -root -tree > tree.txt
    # The two curves are drawn in green and cyan: once both show, the graph
    # is there.
    i=0
    while [ $i -lt 6000 ]; do
      import -window root graph.png
      has_colour graph.png 860x694+420+330 '#00FF00' && has_colour graph.png 860x694+420+330 '#00FFFF' &&
        { echo graph > found1; break; }
      sleep 0.1; i=$((i+1))
    done
  fi
  # Ctrl+5 in mxrun: the help page.
  xdotool windowraise "$w"
  xdotool windowfocus --sync "$w" key ctrl+5
  wait_change help.png 400x500+0+20 graph.png $p && echo help > found2
fi
[ -s viewer.pid ] && kill "$(cat viewer.pid)"
kill $p; wait $p
SCRIPT

export LIB WORK MXRUN PROG
run_under_xvfb "$WORK/show.sh"

check "the program wrote graphic.tkf" test -s "$WORK/graphic.tkf"
check "the viewer's window shows the temporary copy" grep -q '"mxview - [^"]*moxel_[^"]*\.tkf"' "$WORK/tree.txt"
check "the mxrun window is still there" grep -q '"MOXEL 11 Run-Time Module"' "$WORK/tree.txt"
check "the viewer draws the graph's curves" test -f "$WORK/found1"
keep_shot graph.png mxrun_graph.png
check "Ctrl+5 shows the help page" test -f "$WORK/found2"
keep_shot help.png mxrun_help_page.png
finish run.out
