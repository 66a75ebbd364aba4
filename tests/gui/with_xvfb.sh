#!/bin/sh
# Runs a command under an X server of its own (Xvfb, one screen of
# 1280 x 1024 x 24) and ends everything it started once the command ends,
# fails or is stopped, so that no later run meets a display left over:
# - the server takes a free display itself (-displayfd): two runs never
#   race for one, and only clients with this run's cookie get in; it does
#   not reset when its last client goes (-noreset), so that a program
#   started after another has ended never meets a server in its reset;
# - the command runs in a session of its own, which is ended with the
#   server at the end (TERM, then KILL for what is left after ten seconds),
#   and this script waits for the server to be gone;
# - TERM, INT and HUP end them the same way; killed outright (as a CTest
#   timeout kills), this script takes the server and the command with it,
#   since both get its death as a signal (setpriv --pdeathsig).
# The command sees DISPLAY, XAUTHORITY and XVFB_SERVER_PID (the server's
# process id). The exit status is the command's; 1 when the server does
# not start.
# Usage: with_xvfb.sh COMMAND [ARGUMENT...]
set -u

run=$(mktemp -d) || exit 1
server=
command=

# True while the process $1 runs (a child that has ended but is not yet
# waited for counts as ended).
running() {
  state=$(sed -n 's/^[0-9]* (.*) \(.\) .*/\1/p' "/proc/$1/stat" 2>/dev/null)
  [ -n "$state" ] && [ "$state" != Z ]
}

# Ends the command's session and the server: each is asked to end, then
# forced after ten seconds; the server is waited for.
stop() {
  trap '' INT TERM HUP
  [ -n "$command" ] && kill -TERM "-$command" 2>/dev/null
  [ -n "$server" ] && kill -TERM "$server" 2>/dev/null
  i=0
  while [ $i -lt 100 ] && { { [ -n "$server" ] && running "$server"; } ||
                            { [ -n "$command" ] && kill -0 "-$command" 2>/dev/null; }; }; do
    sleep 0.1; i=$((i+1))
  done
  [ -n "$command" ] && kill -KILL "-$command" 2>/dev/null
  [ -n "$server" ] && kill -KILL "$server" 2>/dev/null
  wait
  rm -rf "$run"
}
trap 'stop; exit 130' INT
trap 'stop; exit 143' TERM
trap 'stop; exit 129' HUP

# The parent-death signals, where setpriv can set them.
dies_by_term=
dies_by_kill=
if command -v setpriv >/dev/null 2>&1; then
  dies_by_term="setpriv --pdeathsig TERM --"
  dies_by_kill="setpriv --pdeathsig KILL --"
fi

cookie=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
# The server reads its cookies whatever display they name.
xauth -q -f "$run/auth" add :0 . "$cookie" 2>/dev/null
# shellcheck disable=SC2086
(exec $dies_by_term Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset -auth "$run/auth") \
  3>"$run/display" >"$run/server.log" 2>&1 &
server=$!
# Ready once it has written its display's number: a loaded machine can take
# many seconds, so only a hang reaches the limit of ten minutes.
i=0
while [ $i -lt 6000 ] && [ ! -s "$run/display" ] && kill -0 "$server" 2>/dev/null; do
  sleep 0.1; i=$((i+1))
done
display=$(cat "$run/display" 2>/dev/null)
if [ -z "$display" ]; then
  echo "with_xvfb: the X server did not start:" >&2
  cat "$run/server.log" >&2
  stop
  exit 1
fi
xauth -q -f "$run/auth" add ":$display" . "$cookie"

# shellcheck disable=SC2086
(
  export DISPLAY=":$display" XAUTHORITY="$run/auth" XVFB_SERVER_PID="$server"
  exec $dies_by_kill setsid "$@"
) &
command=$!
wait "$command"
status=$?
# A signal that came while waiting ran its trap; here the command ended.
stop
exit $status
