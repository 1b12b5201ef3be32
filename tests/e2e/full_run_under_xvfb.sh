#!/usr/bin/env bash
# The whole presentation in real time on a real X server, from the data the demo makes for
# itself: it plays to its own end and exits with 0, and the screen in the middle of each scene
# shows that scene. Takes about two and a half minutes.
# Usage: full_run_under_xvfb.sh VORLUNE MAKE_DEMO_DATA X11_PROBE
# Exits 77 (skipped) when Xvfb is missing.
set -u
vorlune="$1" make_demo_data="$2" probe="$3"
command -v Xvfb >/dev/null || { echo "skipped: Xvfb is not installed"; exit 77; }

scratch="$(mktemp -d)"
xvfb_pid=""
demo_pid=""
cleanup() {
    [ -n "$demo_pid" ] && kill "$demo_pid" 2>/dev/null
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
    rm -rf "$scratch"
}
trap cleanup EXIT
fail() {
    echo "FAILED: $*"
    [ -f "$scratch/run.log" ] && { echo "--- the demo's output"; cat "$scratch/run.log"; }
    exit 1
}

Xvfb -screen 0 640x480x24 -nolisten tcp -displayfd 3 3>"$scratch/display" 2>"$scratch/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$scratch/display" ] && break; sleep 0.1; done
[ -s "$scratch/display" ] || fail "Xvfb did not start: $(cat "$scratch/xvfb.log")"
export DISPLAY=":$(cat "$scratch/display")"

mkdir "$scratch/data"
"$make_demo_data" "$scratch/data" >/dev/null || fail "could not make the demo's data"

# SDL's dummy driver stands in for the missing sound device, so no message box waits.
(cd "$scratch/data" && SDL_AUDIODRIVER=dummy exec timeout -s KILL 400 "$vorlune") \
    >"$scratch/run.log" 2>&1 &
demo_pid=$!
start=$(date +%s%3N)

at() {  # waits until $1 milliseconds after the start
    local wait=$(($1 - ($(date +%s%3N) - start)))
    [ "$wait" -gt 0 ] && sleep "$((wait / 1000)).$(printf %03d $((wait % 1000)))"
}
# Mean red, green, blue, then the percentages of black and of light grey pixels.
look() {
    kill -0 "$demo_pid" 2>/dev/null || fail "the demo ended before $2"
    read -r red green blue black grey < <("$probe" stats) || fail "could not read the screen"
    echo "$2 at $(($1 / 1000)) s: mean colour $red $green $blue, $black % black, $grey % light grey"
}

at 31000    # the hexagon field at full tumble: lit prisms on black
look 31000 "hexagon field"
[ "$black" -ge 5 ] && [ "$black" -le 90 ] && [ $((red + green + blue)) -ge 30 ] ||
    fail "the hexagon field should show lit prisms on black"
at 75000    # the feedback tunnel: blue layers on black
look 75000 "feedback tunnel"
[ "$blue" -gt $((red + 5)) ] && [ "$blue" -ge "$green" ] && [ "$black" -ge 5 ] ||
    fail "the feedback tunnel should show blue layers on black"
at 92750    # the deformed mesh: a sphere-mapped body on light grey
look 92750 "deformed mesh"
[ "$grey" -ge 30 ] && [ "$grey" -le 98 ] || fail "the deformed mesh should stand on light grey"
at 108000   # the greetings: the sky box at full colour, the panels on it
look 108000 "greetings"
[ "$black" -le 20 ] && [ "$grey" -le 5 ] && [ $((red + blue)) -gt $((2 * green)) ] ||
    fail "the greetings should show the purple sky box"

wait "$demo_pid"
code=$?
demo_pid=""
elapsed=$(($(date +%s%3N) - start))
[ "$code" -eq 0 ] || fail "the demo ended with exit code $code"
[ "$elapsed" -ge 138000 ] && [ "$elapsed" -lt 200000 ] ||
    fail "the presentation took $elapsed ms, not about 138 s"
echo "played to its own end in $elapsed ms with exit code 0"
