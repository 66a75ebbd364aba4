#!/bin/sh
# The main window's menus, lists and boxes in a real window under Xvfb, with
# fresh settings: three programs run by "run" commands typed into the
# command input, the last of them changing the directory to /tmp; the open
# Run menu (mxrun_run_menu.png) and the working-directory box
# (mxrun_workdir.png); Help -> About MOXEL shows the box with the kernel
# revision line (mxrun_about.png); Tools -> Preferences shows the dialog on
# its Command page (mxrun_preferences.png). Exit then writes the run list,
# the last file run first, and /tmp as the working directory. The
# screenshots are kept in the results directory.
# Arguments: mxrun, the results directory, the directory of the programs.
set -u
LIB=$(cd "$(dirname "$0")/.." && pwd)/real_window_lib.sh
. "$LIB"
MXRUN=$1 RESULTS=$2 PROGRAMS=$3
begin_check Xvfb xauth xwininfo xdotool import convert

cat > "$WORK/show.sh" <<'SCRIPT'
. "$LIB"
# A shown window of mxrun with the title (hidden ones keep their X windows).
has_window() { xdotool search --onlyvisible --name "^$1\$" >/dev/null 2>&1; }
cd "$WORK"
mkdir -p config run
cd run
env -u MOXELHOME11 XDG_CONFIG_HOME=$WORK/config "$MXRUN" > ../run.out 2>&1 & P=$!
cd "$WORK"
if until_true 'has_window "MOXEL 11 Run-Time Module"' $P; then
  echo window > found_window
  w=$(xdotool search --name '^MOXEL 11 Run-Time Module$' | head -n 1)
  xdotool windowfocus --sync "$w"
  for prog in mark globals changedir; do
    xdotool type --delay 20 "run $PROGRAMS/$prog.mxc"
    xdotool key Return
  done
  # The last program leaves the process in /tmp.
  until_true '[ "$(readlink /proc/$P/cwd)" = /tmp ]' $P && echo tmp > found_cwd
  import -window root before_menu.png
  # The Run menu opens from the arrow beside the run icon, found by the
  # green of its triangle in the window's tool bars (the window is at 200,
  # 200 on a first start).
  box=$(convert before_menu.png -crop 800x100+200+200 -fill black +opaque '#2E7D32' -trim -format '%w %h %X %Y' info: 2>/dev/null)
  set -- $box
  if [ $# -eq 4 ]; then
    x=$(( $3 + $1 + 10 )) y=$(( $4 + $2 / 2 ))
    xdotool mousemove $x $y click 1
    # Open once the area below the button shows the menu.
    area="200x80+$(( $3 - 10 ))+$(( y + 20 ))"
    convert before_menu.png -crop $area below_before.png
    i=0
    while [ $i -lt 6000 ]; do
      import -window root run_menu.png
      convert run_menu.png -crop $area below_after.png
      [ "$(compare -metric AE below_before.png below_after.png null: 2>&1)" != 0 ] && { echo menu > found_menu; break; }
      sleep 0.1; i=$((i+1))
    done
    xdotool key Escape
  fi
  import -window root workdir.png
  # Help -> About MOXEL.
  xdotool windowfocus --sync "$w" key alt+h
  xdotool key a
  if until_true 'has_window "MOXEL 11"' $P; then
    import -window root about.png
    echo about > found_about
    xdotool key Return
  fi
  # Tools -> Preferences.
  xdotool windowfocus --sync "$w" key alt+t
  xdotool key p
  if until_true 'has_window Preferences' $P; then
    import -window root preferences.png
    echo preferences > found_preferences
    d=$(xdotool search --onlyvisible --name '^Preferences$' | head -n 1)
    xdotool windowfocus --sync "$d" key Escape
  fi
  until_true '! has_window Preferences' $P
  xdotool windowfocus --sync "$w" key alt+F4
  i=0
  while [ $i -lt 6000 ] && kill -0 $P 2>/dev/null; do sleep 0.1; i=$((i+1)); done
fi
kill $P 2>/dev/null; wait $P
SCRIPT

export LIB WORK MXRUN PROGRAMS
run_under_xvfb "$WORK/show.sh"

conf="config/Orvane Systems, Inc./MOXEL.conf"
check "the main window appears" test -f "$WORK/found_window"
check "the third program leaves the process in /tmp" test -f "$WORK/found_cwd"
check "the Run menu opens from the run tool bar" test -f "$WORK/found_menu"
keep_shot run_menu.png mxrun_run_menu.png
keep_shot workdir.png mxrun_workdir.png
check "Help -> About MOXEL shows the About box" test -f "$WORK/found_about"
keep_shot about.png mxrun_about.png
check "Tools -> Preferences shows the preferences dialog" test -f "$WORK/found_preferences"
keep_shot preferences.png mxrun_preferences.png
check "Exit writes the run list, the last file run first" \
  grep -q "RunFileList=.*changedir.mxc.*globals.mxc.*mark.mxc" "$WORK/$conf"
check "and /tmp as the current working directory" grep -q "CurrentWorkDir=/tmp$" "$WORK/$conf"
finish run.out "$conf"
