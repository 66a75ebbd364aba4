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
mxrun=$1 results=$2 prog=$3
for p in xvfb-run xwininfo xdotool import convert compare; do
  command -v $p >/dev/null 2>&1 || { echo "SKIP: $p is not installed (scripts/install-deps installs it)"; exit 77; }
done
mkdir -p "$results"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cat > "$work/show.sh" <<'SCRIPT'
# Each wait is a loop of window listings or screenshots: a loaded machine
# can take many seconds, so only a hang reaches the limit of ten minutes.
wait_window() {  # a pattern of the window's name
  i=0
  while [ $i -lt 6000 ] && kill -0 $p 2>/dev/null && ! xwininfo -root -tree | grep -q "$1"; do
    sleep 0.1; i=$((i+1))
  done
  xwininfo -root -tree | grep -q "$1"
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
# True when the area $2 of $1 holds a pixel of the colour $3.
has_colour() {
  [ "$(convert "$1" -crop "$2" +repage -fill black +opaque "$3" -format '%[max]' info:)" != 0 ]
}
cd "$WORK"
env -u MOXELHOME11 XDG_CONFIG_HOME=$WORK/config "$MXRUN" > run.out 2>&1 & p=$!
if wait_window '"MOXEL 11 Run-Time Module"'; then
  w=$(xdotool search --name '^MOXEL 11 Run-Time Module$' | head -n 1)
  xdotool windowfocus --sync "$w"
  xdotool type --delay 20 "run $PROG"
  xdotool key Return
  # The viewer's window is titled after the graph's temporary copy; moved
  # aside, so that both windows show.
  if wait_window '"mxview - [^"]*moxel_[^"]*\.tkf"'; then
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
  wait_change help.png 400x500+0+20 graph.png && echo help > found2
fi
[ -s viewer.pid ] && kill "$(cat viewer.pid)"
kill $p; wait $p
SCRIPT

WORK=$work MXRUN=$mxrun PROG=$prog QT_QPA_PLATFORM=xcb ASAN_OPTIONS=detect_leaks=0 \
  xvfb-run -a -s "-screen 0 1280x1024x24" sh "$work/show.sh" > "$work/xvfb.out" 2>&1

failed=0
check() {  # message, then the command that must succeed
  m=$1; shift
  if "$@"; then echo "PASS: $m"; else echo "FAIL: $m"; failed=1; fi
}
check "the program wrote graphic.tkf" test -s "$work/graphic.tkf"
check "the viewer's window shows the temporary copy" grep -q '"mxview - [^"]*moxel_[^"]*\.tkf"' "$work/tree.txt"
check "the mxrun window is still there" grep -q '"MOXEL 11 Run-Time Module"' "$work/tree.txt"
check "the viewer draws the graph's curves" test -f "$work/found1"
[ -f "$work/graph.png" ] && cp "$work/graph.png" "$results/mxrun_graph.png"
check "Ctrl+5 shows the help page" test -f "$work/found2"
[ -f "$work/help.png" ] && cp "$work/help.png" "$results/mxrun_help_page.png"
if [ $failed -ne 0 ]; then
  for f in xvfb.out run.out; do echo "--- $f"; cat "$work/$f" 2>/dev/null; done
fi
exit $failed
