#!/usr/bin/env bash
# The real program on a real X server: it starts and shows a picture, a key press ends it with
# exit code 0, and so does closing its window; on a screen wider than 4:3 the picture keeps its
# aspect between black bars. Usage: vorlune_under_xvfb.sh VORLUNE
# MAKE_DEMO_DATA X11_PROBE. Exits 77 (skipped) when Xvfb or xdotool is missing.
set -u
vorlune="$1" make_demo_data="$2" probe="$3"
for tool in Xvfb xdotool; do
    command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done

scratch="$(mktemp -d)"
xvfb_pid=""
cleanup() {
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
    rm -rf "$scratch"
}
trap cleanup EXIT
fail() {
    echo "FAILED: $*"
    for log in "$scratch"/run*.log; do [ -f "$log" ] && { echo "--- $log"; cat "$log"; }; done
    exit 1
}

# A screen the demo's size first; SDL's dummy driver stands in for the missing sound device,
# so no message box waits.
start_x() {
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
    rm -f "$scratch/display"
    Xvfb -screen 0 "$1" -nolisten tcp -displayfd 3 3>"$scratch/display" 2>"$scratch/xvfb.log" &
    xvfb_pid=$!
    for _ in $(seq 100); do [ -s "$scratch/display" ] && break; sleep 0.1; done
    [ -s "$scratch/display" ] || fail "Xvfb did not start: $(cat "$scratch/xvfb.log")"
    export DISPLAY=":$(cat "$scratch/display")"
}
start_x 640x480x24

"$make_demo_data" --music-seconds 3 "$scratch" || fail "could not make the demo's data"

start() {
    (cd "$scratch" && SDL_AUDIODRIVER=dummy exec timeout -s KILL 90 "$vorlune") >"$scratch/run$1.log" 2>&1 &
    demo_pid=$!
    window="$(timeout 30 xdotool search --sync --onlyvisible --name '^Vorlune$' | head -n 1)"
    [ -n "$window" ] || fail "run $1: no window appeared"
    sleep 2  # a few frames of the first scene
}
finish() {
    wait "$demo_pid"
    code=$?
    [ "$code" -eq 0 ] || fail "run $1 ended with exit code $code"
}

start 1
colours="$("$probe" colours)" || fail "could not read the screen"
[ "$colours" -gt 1 ] || fail "the screen shows a single colour"
xdotool key --window "$window" space
finish 1
echo "run 1: $colours colours on screen; a key press ended it with exit code 0"

start 2
"$probe" close Vorlune || fail "run 2: could not ask the window to close"
finish 2
echo "run 2: closing the window ended it with exit code 0"

# 1024 x 480: the 640 x 480 picture at scale 1 between two bars of 192 pixels.
start_x 1024x480x24
start 3
read -r left top right bottom < <("$probe" extent) || fail "run 3: the screen is black"
[ "$left" -ge 192 ] && [ "$right" -le 831 ] || fail "run 3: picture spans x $left..$right"
xdotool key --window "$window" Escape
finish 3
echo "run 3: the picture spans x $left..$right, inside 192..831"
echo "1 passed, 0 failed"
