#!/bin/sh
# Runs COMMAND on a virtual X server of its own, as `xvfb-run -a -f
# AUTHFILE -s '-screen 0 SCREEN'` does, and exits with its status:
#
#   on-xvfb.sh AUTHFILE SCREEN COMMAND...
#
# Xvfb signals its parent (SIGUSR1) once it takes connections. xvfb-run
# waits for that signal with `wait`, and when the signal comes before the
# wait starts (on a loaded machine) it waits for ever; here the signal only
# sets a flag that is polled.
set -u
auth="$1"
screen="$2"
shift 2
cookie="$(mcookie)"
ready=0
trap 'ready=1' USR1
number=99
tries=0
while :; do
    # The first display without a lock file; another server may still take
    # it first, and then Xvfb ends and the next one is tried.
    while [ -e "/tmp/.X$number-lock" ] || [ -e "/tmp/.X11-unix/X$number" ]; do number=$((number + 1)); done
    : >"$auth"
    xauth -f "$auth" add ":$number" . "$cookie" || exit 1
    ready=0
    (
        trap '' USR1
        exec Xvfb ":$number" -screen 0 "$screen" -nolisten tcp -auth "$auth" 2>"$auth.xvfb.log"
    ) &
    xvfb=$!
    waited=0
    while [ "$ready" = 0 ] && kill -0 "$xvfb" 2>/dev/null && [ "$waited" -lt 600 ]; do
        sleep 0.05
        waited=$((waited + 1))
    done
    [ "$ready" = 1 ] && break
    kill "$xvfb" 2>/dev/null
    wait "$xvfb" 2>/dev/null
    tries=$((tries + 1))
    if [ "$tries" -ge 10 ]; then
        echo "on-xvfb.sh: Xvfb did not start:" >&2
        cat "$auth.xvfb.log" >&2
        exit 1
    fi
    number=$((number + 1))
done
# Xvfb signals again at each reset (when its last client goes); the flag takes it.
DISPLAY=":$number" XAUTHORITY="$auth" "$@"
status=$?
kill "$xvfb" 2>/dev/null
# A signal from Xvfb ends a wait early: wait until it is gone.
while kill -0 "$xvfb" 2>/dev/null; do wait "$xvfb" 2>/dev/null; done
exit "$status"
