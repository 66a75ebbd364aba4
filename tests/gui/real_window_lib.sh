# Helpers of the GUI's real-window checks, sourced by each check's script
# and, under Xvfb, by the script it runs there (as "$LIB"). Every wait is a
# loop of window listings or screenshots: a loaded machine can take many
# seconds, so only a hang reaches the limit of ten minutes.

# Skips the check (exit 77) when one of the programs is not installed.
require_programs() {
  for program in "$@"; do
    command -v "$program" >/dev/null 2>&1 ||
      { echo "SKIP: $program is not installed (scripts/install-deps installs it)"; exit 77; }
  done
}

# Starts a check: the programs it needs ($@) are there, the results
# directory RESULTS exists, and a work directory WORK goes when it ends.
begin_check() {
  require_programs "$@"
  mkdir -p "$RESULTS"
  WORK=$(mktemp -d)
  trap 'rm -rf "$WORK"' EXIT
}

# Starts mxrun (its pid in p) in the work directory with fresh settings and
# the engine home found beside it; true once its main window is there and
# has the focus (its id in w).
start_mxrun() {
  cd "$WORK"
  env -u MOXELHOME11 XDG_CONFIG_HOME=$WORK/config "$MXRUN" > run.out 2>&1 & p=$!
  wait_window '"MOXEL 11 Run-Time Module"' $p || return 1
  w=$(xdotool search --name '^MOXEL 11 Run-Time Module$' | head -n 1)
  xdotool windowfocus --sync "$w"
}

# Waits while the process $2 lives until the condition $1 (a command line)
# holds; true when it does.
until_true() {
  i=0
  while [ $i -lt 6000 ] && kill -0 "$2" 2>/dev/null && ! eval "$1"; do sleep 0.1; i=$((i+1)); done
  eval "$1"
}

# Waits while the process $2 lives for a window whose listed name matches
# the grep pattern $1 (quotes included: '"Title"'); true when there is one.
wait_window() {
  i=0
  while [ $i -lt 6000 ] && kill -0 "$2" 2>/dev/null && ! xwininfo -root -tree | grep -q "$1"; do
    sleep 0.1; i=$((i+1))
  done
  xwininfo -root -tree | grep -q "$1"
}

# Screenshots into $1, while the process $4 lives, until its area $2
# (WxH+X+Y) differs from the same area of the screenshot $3.
wait_change() {
  i=0
  while [ $i -lt 6000 ] && kill -0 "$4" 2>/dev/null; do
    import -window root "$1"
    convert "$1" -crop "$2" +repage now.png
    convert "$3" -crop "$2" +repage before.png
    [ "$(compare -metric AE now.png before.png null: 2>&1)" != 0 ] && return 0
    sleep 0.1; i=$((i+1))
  done
  return 1
}

# True when the area $2 (WxH+X+Y) of the screenshot $1 holds a pixel of the
# colour $3.
has_colour() {
  [ "$(convert "$1" -crop "$2" +repage -fill black +opaque "$3" -format '%[max]' info:)" != 0 ]
}

# Runs the script $1 under an X server of its own (Xvfb, 1280 x 1024, on a
# display it takes free itself) with the xcb platform; its output goes to
# $WORK/xvfb.out. The server and whatever the script left running end with
# it, also when it fails or the check is stopped (with_xvfb.sh).
run_under_xvfb() {
  QT_QPA_PLATFORM=xcb ASAN_OPTIONS=detect_leaks=0 \
    sh "$(dirname "$LIB")/with_xvfb.sh" sh "$1" > "$WORK/xvfb.out" 2>&1
}

# One result line: the message $1, then the command that must succeed.
failed=0
check() {
  m=$1; shift
  if "$@"; then echo "PASS: $m"; else echo "FAIL: $m"; failed=1; fi
}

# Keeps the screenshot $1 of the work directory as $2 in the results.
keep_shot() {
  [ -f "$WORK/$1" ] && cp "$WORK/$1" "$RESULTS/$2"
}

# Ends the check: on a failure the logs named, then the exit status.
finish() {
  if [ $failed -ne 0 ]; then
    for f in xvfb.out "$@"; do echo "--- $f"; cat "$WORK/$f" 2>/dev/null; done
  fi
  exit $failed
}
