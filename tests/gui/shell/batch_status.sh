#!/bin/sh
# "mxrun -b" ends with the exit status that "tmoxel -b" ends with, for the
# same programs: 0 for a program that runs, 1 for one that ends with a
# run-time error and for a file that is not there, the code of a system
# statement (3), and 130 after a stop while the program waits for a line
# (tmoxel: an interrupt; mxrun: Ctrl+Pause, and closing its window with
# Alt+F4). mxrun runs in a real window under Xvfb, each run with fresh
# settings.
# Arguments: mxrun, tmoxel, the results directory, the directory of the
# programs.
set -u
LIB=$(cd "$(dirname "$0")/.." && pwd)/real_window_lib.sh
. "$LIB"
MXRUN=$1 TMOXEL=$2 RESULTS=$3 PROGRAMS=$4
begin_check Xvfb xauth xwininfo xdotool import convert

cat > "$WORK/show.sh" <<'SCRIPT'
. "$LIB"
cd "$WORK"
mkdir -p waiting

# The exit status of the process $1 into the file $2 ("hang" when it does
# not end).
status_into() {
  until_true false $1
  if kill -0 $1 2>/dev/null; then
    echo hang > "$2"
    kill -9 $1
    wait $1
  else
    wait $1
    echo $? > "$2"
  fi
}
# Starts "mxrun -b" on the program $1 with settings of its own (pid in p).
start_batch() {
  echo "--- $1" >> run.out
  env -u MOXELHOME11 XDG_CONFIG_HOME=$WORK/config/$1 "$MXRUN" -b "$PROGRAMS/$1.mxc" >> run.out 2>&1 & p=$!
}

for prog in mark fail quit3 nosuch; do
  "$TMOXEL" -o -b "$PROGRAMS/$prog.mxc" < /dev/null > "tmoxel_$prog.out" 2>&1
  echo $? > "tmoxel_$prog"
  start_batch $prog
  status_into $p "mxrun_$prog"
done

# Settings from a session whose working directory has been removed since,
# and from one that saved no current directory: the box and the directory
# dialog these bring up at start-up must not hold a batch run.
for saved in gone empty; do
  conf="$WORK/config/$saved/Orvane Systems, Inc."
  mkdir -p "$conf"
  if [ $saved = gone ]; then dir=$WORK/removed; else dir=; fi
  printf '[11]\nx64\\Main\\CurrentWorkDir=%s\nx64\\Main\\WorkDirList=%s\n' "$dir" "$dir" > "$conf/MOXEL.conf"
  echo "--- mark, settings $saved" >> run.out
  env -u MOXELHOME11 XDG_CONFIG_HOME=$WORK/config/$saved "$MXRUN" -b "$PROGRAMS/mark.mxc" > "saved_$saved.err" 2>&1 & p=$!
  status_into $p "mxrun_saved_$saved"
  cat "saved_$saved.err" >> run.out
done

# tmoxel waits for a line on a pipe that stays open.
[ -p input ] || mkfifo input
exec 3<>input
"$TMOXEL" -o -b "$PROGRAMS/waitline.mxc" <&3 > tmoxel_stop.out 2>&1 & t=$!
until_true '[ "$(readlink /proc/$t/cwd)" = "$WORK/waiting" ]' $t && kill -INT $t
status_into $t tmoxel_stop

for how in ctrl+Pause alt+F4; do
  start_batch waitline
  if wait_window '"MOXEL 11 Run-Time Module"' $p &&
     until_true '[ "$(readlink /proc/$p/cwd)" = "$WORK/waiting" ]' $p; then
    w=$(xdotool search --name '^MOXEL 11 Run-Time Module$' | head -n 1)
    xdotool windowfocus --sync "$w"
    # The red caret shows the wait for the line.
    i=0
    while [ $i -lt 6000 ] && kill -0 $p 2>/dev/null; do
      import -window root shot.png
      has_colour shot.png 1280x1024+0+0 '#FF0000' && break
      sleep 0.1; i=$((i+1))
    done
    xdotool key "$how"
  fi
  status_into $p "mxrun_stop_$how"
done
SCRIPT

export LIB WORK MXRUN TMOXEL PROGRAMS
run_under_xvfb "$WORK/show.sh"

status() { cat "$WORK/$1" 2>/dev/null || echo "no result"; }
for case in "mark 0" "fail 1" "nosuch 1" "quit3 3"; do
  set -- $case
  check "tmoxel -b $1.mxc ends with $2 (got: $(status tmoxel_$1))" test "$(status tmoxel_$1)" = $2
  check "mxrun -b $1.mxc ends with $2 (got: $(status mxrun_$1))" test "$(status mxrun_$1)" = $2
done
for saved in gone empty; do
  check "mxrun -b with a saved working directory that is $saved ends with 0 (got: $(status mxrun_saved_$saved))" \
    test "$(status mxrun_saved_$saved)" = 0
done
check "the working directory that could not be restored is said on standard error" \
  grep -q "^mxrun: Error: Could not set current working directory to: " "$WORK/saved_gone.err"
check "tmoxel -b ends with 130 after an interrupt (got: $(status tmoxel_stop))" test "$(status tmoxel_stop)" = 130
check "mxrun -b ends with 130 after Ctrl+Pause (got: $(status mxrun_stop_ctrl+Pause))" \
  test "$(status mxrun_stop_ctrl+Pause)" = 130
check "mxrun -b ends with 130 when its window is closed during the run (got: $(status mxrun_stop_alt+F4))" \
  test "$(status mxrun_stop_alt+F4)" = 130
finish run.out
