#!/bin/sh
# The real-window tests' X server (with_xvfb.sh) ends with the command it
# serves, and so does everything the command left running: after a failing
# command, when the run is stopped (TERM), and when the run is killed
# outright (KILL, as a timeout kills). Each run has a display of its own
# that only its own clients may use. Every wait is a loop bounded only
# against a hang.
set -u
HERE=$(cd "$(dirname "$0")" && pwd)
WITH_XVFB=$HERE/with_xvfb.sh
for program in Xvfb xauth xdpyinfo; do
  command -v "$program" >/dev/null 2>&1 ||
    { echo "SKIP: $program is not installed (scripts/install-deps installs it)"; exit 77; }
done
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
cd "$WORK" || exit 1

failed=0
check() {
  m=$1; shift
  if "$@"; then echo "PASS: $m"; else echo "FAIL: $m"; failed=1; fi
}

# True while the process $1 runs (an ended child not yet collected counts
# as ended).
running() {
  state=$(sed -n 's/^[0-9]* (.*) \(.\) .*/\1/p' "/proc/$1/stat" 2>/dev/null)
  [ -n "$state" ] && [ "$state" != Z ]
}
# True once none of the processes whose ids the files $@ hold runs.
all_ended() {
  i=0
  while [ $i -lt 6000 ]; do
    alive=0
    for f in "$@"; do running "$(cat "$f")" && alive=1; done
    [ $alive -eq 0 ] && return 0
    sleep 0.1; i=$((i+1))
  done
  return 1
}
# Waits until the files $@ exist and are not empty.
appear() {
  i=0
  while [ $i -lt 6000 ]; do
    ready=1
    for f in "$@"; do [ -s "$f" ] || ready=0; done
    [ $ready -eq 1 ] && return 0
    sleep 0.1; i=$((i+1))
  done
  return 1
}

# The command: notes the server, itself and a background process of its
# own, says whether its display takes its clients and refuses others, then
# fails or waits.
cat > command.sh <<'EOF'
echo "$XVFB_SERVER_PID" > "$1.server"
echo $$ > "$1.command"
sleep 100000 & echo $! > "$1.left"
echo "$DISPLAY" > "$1.display"
xdpyinfo >/dev/null 2>&1 && echo in > "$1.client"
XAUTHORITY=/dev/null xdpyinfo >/dev/null 2>&1 || echo refused > "$1.stranger"
[ "$2" = fail ] && exit 3
exec sleep 100000
EOF

# A failing command: its status comes back, and nothing it started is left.
sh "$WITH_XVFB" sh command.sh failed fail
check "a failing command's status comes back" [ $? -eq 3 ]
check "the display takes the run's own clients" [ "$(cat failed.client 2>/dev/null)" = in ]
check "and refuses others" [ "$(cat failed.stranger 2>/dev/null)" = refused ]
check "no X server is left after a failing command" all_ended failed.server
check "nor the command's own background process" all_ended failed.left
display=$(sed 's/^://' failed.display)
check "nor the display's socket" [ ! -e "/tmp/.X11-unix/X$display" ]

# Stopped while the command runs, as CTest stops a run.
sh "$WITH_XVFB" sh command.sh stopped wait & wrapper=$!
appear stopped.server stopped.command stopped.left stopped.client
kill -TERM $wrapper
wait $wrapper
check "a stopped run ends with 143" [ $? -eq 143 ]
check "no X server is left after a stopped run" all_ended stopped.server
check "nor its command or what that started" all_ended stopped.command stopped.left

# Killed outright, as a timeout kills: the server and the command go with
# the run; a process the command itself started has lost its display.
sh "$WITH_XVFB" sh command.sh killed wait & wrapper=$!
appear killed.server killed.command killed.left killed.client
kill -KILL $wrapper
wait $wrapper 2>/dev/null
check "no X server is left after a killed run" all_ended killed.server
check "nor its command" all_ended killed.command
kill "$(cat killed.left)" 2>/dev/null

# Two runs at once: two displays, no race for one.
sh "$WITH_XVFB" sh command.sh first wait & first=$!
sh "$WITH_XVFB" sh command.sh second wait & second=$!
appear first.display second.display first.client second.client
check "two runs at once have two displays" [ "$(cat first.display)" != "$(cat second.display)" ]
kill -TERM $first $second
wait $first $second
check "and both end" all_ended first.server second.server first.left second.left

exit $failed
