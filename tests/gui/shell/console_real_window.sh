#!/bin/sh
# The command page's keys in a real window under Xvfb, with fresh settings:
# a program prints two commands; F4 with the first selected in the program
# output runs it, and F4 with the second selected and the focus in the
# command input runs that one (each program shows that it ran by changing
# the process's directory). Then, with the program output's cursor on a
# word of its output, F1 shows the word's help page (mxrun_f1.png), and on a
# word that names nothing F1 and Ctrl+F1 show their warning boxes (the first
# kept as mxrun_f1_not_found.png). The command input's prompt ">> " is
# still drawn after its text was typed and deleted and after each of the
# three commands (the margin left of the typed text is as it was at the
# start). Screenshots are kept in the results directory (mxrun_f4.png after
# the three commands).
# Arguments: mxrun, the results directory, the directory of the programs.
set -u
LIB=$(cd "$(dirname "$0")/.." && pwd)/real_window_lib.sh
. "$LIB"
MXRUN=$1 RESULTS=$2 PROGRAMS=$3
begin_check Xvfb xauth xwininfo xdotool import convert compare

cat > "$WORK/show.sh" <<'SCRIPT'
. "$LIB"
cd "$WORK"
# The printed commands name programs of the folder the run is in.
mkdir -p printed/viewran/inputran
cp "$PROGRAMS/f4view.mxc" printed/
cp "$PROGRAMS/f4input.mxc" printed/viewran/

in_folder() { [ "$(readlink /proc/$p/cwd)" = "$WORK/$1" ]; }
# A point of the window: its offset $1 $2 from the window's corner.
at() { echo $((X + $1)) $((Y + $2)); }
# The area W x H at the offset X Y from the window's corner: $1 $2 $3 $4.
area() { echo "$1x$2+$((X + $3))+$((Y + $4))"; }
# A command ends when the working-directory box shows the directory it
# left (the box changes at its end, once the console is idle again): waits
# for that area to change from the screenshot $1.
command_ended() { wait_change ended.png "$(area 300 20 420 31)" "$1" $p; }
# In the program output (a click gives it the focus): the line $1 (from 0)
# selected.
select_output_line() {
  xdotool mousemove $(at 500 200) click 1
  xdotool key ctrl+Home
  n=0
  while [ $n -lt $1 ]; do xdotool key Down; n=$((n+1)); done
  xdotool key Home shift+End
}
# The program output's cursor on line $1, column $2 (from 0).
output_cursor() {
  xdotool mousemove $(at 500 200) click 1
  xdotool key ctrl+Home
  n=0
  while [ $n -lt $1 ]; do xdotool key Down; n=$((n+1)); done
  xdotool key Home
  n=0
  while [ $n -lt $2 ]; do xdotool key Right; n=$((n+1)); done
}
# The command input.
input_area() { area 230 150 320 380; }
# True when the area $2 of the screenshot $1 has the pixels it has in $3.
same_area() {
  convert "$1" -crop "$2" +repage a.png
  convert "$3" -crop "$2" +repage b.png
  [ "$(compare -metric AE a.png b.png null: 2>&1)" = 0 ]
}
# The history list, which the help page covers.
history_area() { area 200 300 60 160; }
has_window() { xdotool search --onlyvisible --name "^$1\$" >/dev/null 2>&1; }
# A warning box "MOXEL 11" comes, and goes with Return.
warning_box() {
  until_true 'has_window "MOXEL 11"' $p || return 1
  import -window root box.png
  b=$(xdotool search --onlyvisible --name '^MOXEL 11$' | head -n 1)
  xdotool windowfocus --sync "$b" key Return
  until_true '! has_window "MOXEL 11"' $p
}

# The window's first paint, settled: the command input shows its white
# and two screenshots in a row agree on it (the prompt is drawn with it).
settled() {
  import -window root start.png
  has_colour start.png "$(input_area)" '#FFFFFF' || return 1
  import -window root again.png
  same_area again.png "$(input_area)" start.png
}

if start_mxrun; then
  echo window > found_window
  eval "$(xdotool getwindowgeometry --shell "$w")"
  until_true settled $p
  # The prompt's place: the input's margin, left of the first typed
  # character (and of the caret before it).
  xdotool type --delay 20 "WWW"
  if wait_change typed.png "$(input_area)" start.png $p; then
    set -- $(convert start.png typed.png -compose difference -composite -crop "$(input_area)" +repage \
               -threshold 10% -trim -format '%w %h %X %Y' info:)
    left=$((X + 319)) top=$((Y + 380 + $4))
    prompt="$((X + 320 + $3 - 4 - left))x$2+$left+$top"
    [ "$(convert start.png -crop "$prompt" +repage -colorspace Gray -format '%[fx:minima<0.5]' info:)" = 1 ] &&
      echo prompt > found_prompt
  fi
  xdotool key BackSpace BackSpace BackSpace
  wait_change cleared.png "$(input_area)" typed.png $p
  [ -f found_prompt ] && same_area cleared.png "$prompt" start.png && echo cleared > found_prompt_cleared
  xdotool type --delay 20 "run $PROGRAMS/printrun.mxc"
  xdotool key Return
  # The output: the command's echo, "run f4view.mxc", "run f4input.mxc", a
  # line to look words up in.
  until_true 'in_folder printed' $p && command_ended start.png && echo printed > found_printed
  import -window root printed.png
  select_output_line 1
  xdotool key F4
  until_true 'in_folder printed/viewran' $p && command_ended printed.png && echo view > found_f4_view
  import -window root viewran.png
  select_output_line 2
  # The command input, below the output.
  xdotool mousemove $(at 400 500) click 1
  xdotool key F4
  until_true 'in_folder printed/viewran/inputran' $p && command_ended viewran.png && echo input > found_f4_input
  import -window root f4.png
  [ -f found_prompt ] && same_area f4.png "$prompt" start.png && echo commands > found_prompt_commands
  # Line 3 of the output reads "y = sumc(x) + zzz;".
  output_cursor 3 5
  xdotool key F1
  wait_change help.png "$(history_area)" f4.png $p && echo help > found_f1_help
  xdotool key ctrl+1
  wait_change back.png "$(history_area)" help.png $p
  output_cursor 3 15
  xdotool key F1
  warning_box && echo f1 > found_f1_none && cp box.png f1_none.png
  xdotool windowfocus --sync "$w"
  output_cursor 3 15
  xdotool key ctrl+F1
  warning_box && echo ctrlf1 > found_ctrlf1_none
  xdotool windowfocus --sync "$w"
  xdotool windowfocus --sync "$w" key alt+F4
  until_true '! kill -0 $p 2>/dev/null' $p
fi
kill $p 2>/dev/null; wait $p
SCRIPT

export LIB WORK MXRUN PROGRAMS
run_under_xvfb "$WORK/show.sh"

check "the main window appears" test -f "$WORK/found_window"
check "the command input shows its prompt at the start" test -f "$WORK/found_prompt"
check "and after its text was typed and deleted" test -f "$WORK/found_prompt_cleared"
check "the program prints its commands" test -f "$WORK/found_printed"
check "F4 runs the command selected in the program output" test -f "$WORK/found_f4_view"
check "F4 in the command input runs the selected output too" test -f "$WORK/found_f4_input"
keep_shot f4.png mxrun_f4.png
check "the command input shows its prompt after the three commands" test -f "$WORK/found_prompt_commands"
check "F1 in the program output shows the help page of the word at its cursor" test -f "$WORK/found_f1_help"
keep_shot help.png mxrun_f1.png
check "F1 on a word that names no built-in shows the warning box" test -f "$WORK/found_f1_none"
keep_shot f1_none.png mxrun_f1_not_found.png
check "Ctrl+F1 on a word that names no procedure shows the warning box" test -f "$WORK/found_ctrlf1_none"
finish run.out
