#!/bin/sh
# Closing mxrun's main window in a real window under Xvfb ends the process
# with exit status 0, whatever the console is doing: idle; running a program
# that never ends; while a program waits for a line or for a key; during a
# debug session halted at its first line, and one whose start waits for a
# line; while a command waits in the queue behind a running one; and with
# each of the five pages undocked by its dock button, the main window
# clicked into before it is closed. The
# window is closed as a window manager closes it (a WM_DELETE_WINDOW client
# message), and, idle and waiting for a line, with Alt+F4 (File -> Exit).
# A main window destroyed by another program (xdotool windowclose: its X
# window goes, announced by no close request) ends mxrun too, with exit
# status 1 and its settings saved: idle, running, waiting for a line, and
# with a page undocked, whose window would be left.
# Each state starts a fresh mxrun; its programs show that they got there by
# changing the process's directory (and, for the waits, by the red caret).
# Arguments: mxrun, the results directory, the directory of the programs,
# the client-message sender.
set -u
LIB=$(cd "$(dirname "$0")/.." && pwd)/real_window_lib.sh
. "$LIB"
MXRUN=$1 RESULTS=$2 PROGRAMS=$3 WM_DELETE=$4
begin_check Xvfb xauth xwininfo xdotool import convert
[ -x "$WM_DELETE" ] || { echo "SKIP: $WM_DELETE was not built (it needs the X11 headers)"; exit 77; }

cat > "$WORK/show.sh" <<'SCRIPT'
. "$LIB"
cd "$WORK"
mkdir -p spun waiting keywait halted debugwait
# The debugger's programs go into their folder before their first line:
# their source is found there.
for d in . halted debugwait; do printf 'x = 1;\nx = 2;\nend;\n' > $d/closing.src; done

in_folder() { [ "$(readlink /proc/$P/cwd)" = "$WORK/$1" ]; }
# The caret blinks: screenshots until one shows a pixel of the colour.
shows_colour() {
  i=0
  while [ $i -lt 6000 ] && kill -0 $P 2>/dev/null; do
    import -window root shot.png
    has_colour shot.png 1280x1024+0+0 "$1" && return 0
    sleep 0.1; i=$((i+1))
  done
  return 1
}
# The red caret of a wait for input.
waits_for_input() { shows_colour '#FF0000'; }
# Starts mxrun for the state $1 with settings of its own (pid in P); true
# once its main window has the focus (its id in W).
begin_state() {
  cd "$WORK"
  echo "--- $1" >> run.out
  env -u MOXELHOME11 XDG_CONFIG_HOME=$WORK/config/$1 "$MXRUN" >> run.out 2>&1 & P=$!
  wait_window '"MOXEL 11 Run-Time Module"' $P || return 1
  W=$(xdotool search --name '^MOXEL 11 Run-Time Module$' | head -n 1)
  xdotool windowfocus --sync "$W"
}
# Types a command into the focused command input.
command() {
  xdotool type --delay 20 "$1"
  xdotool key Return
}
# Closes the window of the state $1 with $2 (delete: the client message;
# exit: Alt+F4; destroy: the window destroyed) and waits for mxrun's end:
# its exit status goes into status_$1, "hang" when it did not end.
close_window() {
  case $2 in
    delete) "$WM_DELETE" "$W" ;;
    exit) xdotool key alt+F4 ;;
    destroy) xdotool windowclose "$W" ;;
  esac
  i=0
  while [ $i -lt 6000 ] && kill -0 $P 2>/dev/null; do sleep 0.1; i=$((i+1)); done
  if kill -0 $P 2>/dev/null; then
    echo hang > "status_$1"
    kill -9 $P
    wait $P
  else
    wait $P
    echo $? > "status_$1"
  fi
}
# A state that was not reached: mxrun goes.
not_reached() {
  echo "not reached" > "status_$1"
  kill -9 $P 2>/dev/null
  wait $P
}

# The state $1: a fresh mxrun brought there by the command line that
# follows $2 (true: idle), its window then closed with $2; "not reached"
# where it did not get there.
state() {
  name=$1 close_with=$2
  shift 2
  if begin_state $name && "$@"; then close_window $name $close_with; else not_reached $name; fi
}
# Gives the command $1 and waits until its program has changed into the
# folder $2 and, where a command line follows, until it holds (a look at
# the screen).
reach() {
  command "$1" && until_true "in_folder $2" $P || return 1
  shift 2
  [ $# -eq 0 ] || "$@"
}
spinning() { reach "run $PROGRAMS/spin.mxc" spun; }
waiting_for_a_line() { reach "run $PROGRAMS/waitline.mxc" waiting waits_for_input; }

for how in delete exit; do state idle_$how $how true; done
state running delete spinning
for how in delete exit; do state line_$how $how waiting_for_a_line; done
state key delete reach "run $PROGRAMS/waitkey.mxc" keywait waits_for_input
# Halted: the debug page shows the current line in its yellow.
state debug_halted delete reach "debug $PROGRAMS/debughalt.mxc" halted shows_colour '#FFFF00'
state debug_line delete reach "debug $PROGRAMS/debugline.mxc" debugwait waits_for_input

# The command input keeps the focus while a program runs: the second
# command, one that would wait for a line, goes into the queue.
queued() { spinning && command "run $PROGRAMS/waitline.mxc"; }
state queued delete queued

# The settings of the state $1, in which the page $2 shows at the start.
page_at_start() {
  conf="$WORK/config/$1/Orvane Systems, Inc."
  mkdir -p "$conf"
  printf '[11]\nx64\\Main\\NavIndex=%s\n' "$2" > "$conf/MOXEL.conf"
}

# Undocked: the page, the one the settings saved, shows at the start; its
# dock button (the left one of the two blue-grey icons at the right of its
# status bar) is clicked and its window comes up; then a click on the main
# window's menu bar, which the page window leaves free, and the main
# window is closed.
undock() {
  eval "$(xdotool getwindowgeometry --shell "$W")"
  area="500x26+$((X + 300))+$((Y + 572))"
  until_true 'import -window root bar.png && has_colour bar.png "$area" "#546E7A"' $P || return 1
  set -- $(convert bar.png -crop "$area" +repage -fill black +opaque '#546E7A' -trim -format '%X %Y' info:)
  xdotool mousemove $((X + 300 + $1 + 6)) $((Y + 572 + $2 + 4)) click 1
}
# The page undocked and its window, titled $1, there.
undocked() { undock && wait_window "\"$1\"" $P; }
# The same, then the click on the main window (the close follows whether
# the click took or not).
undocked_and_clicked() {
  undocked "$1" || return 1
  eval "$(xdotool getwindowgeometry --shell "$W")"
  xdotool mousemove $((X + 700)) $((Y + 10)) click 1
  true
}
for page in "0 Command Window" "1 Source Editor" "2 Symbol Editor" "3 Debug Window" "4 Help Window"; do
  index=${page%% *} title=${page#* }
  page_at_start undocked_$index $index
  state undocked_$index delete undocked_and_clicked "$title"
done

state destroyed_idle destroy true
state destroyed_running destroy spinning
state destroyed_line destroy waiting_for_a_line
page_at_start destroyed_undocked 3
state destroyed_undocked destroy undocked "Debug Window"
SCRIPT

export LIB WORK MXRUN PROGRAMS WM_DELETE
run_under_xvfb "$WORK/show.sh"

status() { cat "$WORK/status_$1" 2>/dev/null || echo "no result"; }
for s in idle_delete idle_exit running line_delete line_exit key debug_halted debug_line queued \
         undocked_0 undocked_1 undocked_2 undocked_3 undocked_4; do
  check "closing in the state $s ends mxrun with status 0 (got: $(status $s))" test "$(status $s)" = 0
done
# The settings written at the end hold the window's size.
saved() { grep -q 'WindowSize=' "$WORK/config/$1/Orvane Systems, Inc./MOXEL.conf" 2>/dev/null; }
for s in destroyed_idle destroyed_running destroyed_line destroyed_undocked; do
  check "the window destroyed in the state $s ends mxrun with status 1 (got: $(status $s))" test "$(status $s)" = 1
  check "the window destroyed in the state $s: the settings are saved" saved $s
done
finish run.out
