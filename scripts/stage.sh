#!/usr/bin/env bash
# Fills a working folder with what the demo reads: its music as "demo.mp3" (made by
# make_music and encoded with lame, once). Usage: scripts/stage.sh DIR
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
dir="$1"
mkdir -p "$dir"
if [ ! -s "$dir/demo.mp3" ]; then
    wav="$(mktemp --suffix=.wav)"
    trap 'rm -f "$wav"' EXIT
    "$root/build/bin/make_music" "$wav"
    lame --quiet -b 160 "$wav" "$dir/demo.mp3.part"
    mv "$dir/demo.mp3.part" "$dir/demo.mp3"
fi
