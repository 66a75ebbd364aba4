#!/bin/sh
# mxrun in a real window under Xvfb, with fresh settings and the engine home
# found beside the program: the main window comes up titled "MOXEL 11 Run-Time Module" (screenshot mxrun_window.png),
# Ctrl+5 shows the help page (mxrun_help.png),
# and with MOXELHOME11 pointing nowhere the "Error" box of the failed
# initialisation shows (mxrun_init_failed.png) and Enter on it ends mxrun
# with exit code 1. Then "run" of a program that asks for a line, typed into
# the command input: while it waits, its three lines, the red caret and the
# waiting status (mxrun_waiting.png); after 42 and Return, the answer, its
# last line and "Program Finished." (mxrun_finished.png). The screenshots
# are kept in the results directory.
# Arguments: mxrun, the results directory, the asking program.
set -u
LIB=$(cd "$(dirname "$0")/.." && pwd)/real_window_lib.sh
. "$LIB"
MXRUN=$1 RESULTS=$2 ASK=$3
begin_check Xvfb xauth xwininfo xdotool import

cat > "$WORK/show.sh" <<'SCRIPT'
. "$LIB"
# Takes the screenshot once the window has painted the screen's point x y
# (the bare screen is black).
shoot() {
  i=0
  while [ $i -lt 6000 ]; do
    import -window root "$1"
    [ "$(convert "$1" -crop "1x1+$2+$3" -depth 8 txt:- | grep -o '#[0-9A-F]\{6\}' | head -n 1)" != "#000000" ] && return 0
    sleep 0.1; i=$((i+1))
  done
  return 1
}
cd "$WORK"
mkdir -p config/fresh config/nowhere

# Without MOXELHOME11 mxrun finds the engine home beside its own directory.
env -u MOXELHOME11 XDG_CONFIG_HOME=$WORK/config/fresh "$MXRUN" > run1.out 2>&1 & p=$!
if wait_window '"MOXEL 11 Run-Time Module"' $p; then
  xwininfo -root -tree > tree1.txt
  shoot shot1.png 400 300
  echo window > found1
  # Ctrl+5 shows the help page: its index tree and the home's index.html.
  w=$(xdotool search --name '^MOXEL 11 Run-Time Module$' | head -n 1)
  xdotool windowfocus --sync "$w" key ctrl+5
  i=0
  while [ $i -lt 6000 ]; do
    import -window root shot6.png
    [ "$(compare -metric AE shot1.png shot6.png null: 2>&1)" != 0 ] && { echo help > found6; break; }
    sleep 0.1; i=$((i+1))
  done
fi
kill $p; wait $p

XDG_CONFIG_HOME=$WORK/config/nowhere MOXELHOME11=$WORK/nowhere "$MXRUN" > run2.out 2>&1 & p=$!
if wait_window '"Error"' $p; then
  xwininfo -root -tree > tree2.txt
  shoot shot2.png 640 512
  echo box > found2
  w=$(xdotool search --name '^Error$' | head -n 1)
  xdotool windowfocus --sync "$w" key Return
fi
wait $p; echo $? > exit2

# True when the screenshot holds a pure red pixel (the waiting caret).
has_red() { has_colour "$1" 1280x1024+0+0 '#FF0000'; }
env -u MOXELHOME11 XDG_CONFIG_HOME=$WORK/config/ask "$MXRUN" > run3.out 2>&1 & p=$!
if wait_window '"MOXEL 11 Run-Time Module"' $p; then
  shoot shot3.png 400 300
  w=$(xdotool search --name '^MOXEL 11 Run-Time Module$' | head -n 1)
  xdotool windowfocus --sync "$w"
  xdotool type --delay 20 "run $ASK"
  xdotool key Return
  # The caret blinks: screenshots until one shows it red.
  i=0
  while [ $i -lt 6000 ] && kill -0 $p 2>/dev/null; do
    import -window root shot4.png
    has_red shot4.png && { echo waiting > found4; break; }
    sleep 0.1; i=$((i+1))
  done
  xdotool type --delay 20 "42"
  xdotool key Return
  # Finished once no screenshot over two blinks shows red; "Program
  # Finished." stays five seconds.
  i=0 clear=0
  while [ $i -lt 6000 ] && [ $clear -lt 8 ]; do
    import -window root shot5.png
    if has_red shot5.png; then clear=0; else clear=$((clear+1)); fi
    sleep 0.1; i=$((i+1))
  done
  [ $clear -ge 8 ] && echo finished > found5
fi
kill $p; wait $p
SCRIPT

export LIB WORK MXRUN ASK
run_under_xvfb "$WORK/show.sh"

check "the main window appears" test -f "$WORK/found1"
check "its title is MOXEL 11 Run-Time Module" grep -q '"MOXEL 11 Run-Time Module"' "$WORK/tree1.txt"
check "it is 800 x 600" sh -c "grep '\"MOXEL 11 Run-Time Module\"' '$WORK/tree1.txt' | grep -q '800x600'"
check "the window screenshot was taken" test -f "$WORK/shot1.png"
keep_shot shot1.png mxrun_window.png
check "Ctrl+5 changes the window to the help page" test -f "$WORK/found6"
keep_shot shot6.png mxrun_help.png
check "the Error box appears when MOXELHOME11 points nowhere" test -f "$WORK/found2"
check "the screenshot of the box was taken" test -f "$WORK/shot2.png"
keep_shot shot2.png mxrun_init_failed.png
check "mxrun then ends with exit code 1" test "$(cat "$WORK/exit2" 2>/dev/null)" = 1
check "no main window without an engine" sh -c "! grep -q 'MOXEL 11 Run-Time Module' '$WORK/tree2.txt'"
check "the waiting program shows the red caret" test -f "$WORK/found4"
keep_shot shot4.png mxrun_waiting.png
check "after the answer the caret is no longer red" test -f "$WORK/found5"
keep_shot shot5.png mxrun_finished.png
finish run1.out run2.out run3.out
