#!/usr/bin/env bash
# Fills a working folder with every file the demo reads: "demo.mp3", "demo.rar" with its 13
# pictures and the 11 mesh files, all made by build/bin/make_demo_data. Quick when they are
# already there and newer than the tool. Usage: scripts/stage.sh DIR
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
dir="$1"
tool="$root/build/bin/make_demo_data"
files=(demo.mp3 demo.rar sekskantmed.3ds greet0.3ds greet1.3ds greet2.3ds greet3.3ds
       cube0.3ds cube1.3ds cube2.3ds cube3.3ds cube4.3ds cube5.3ds)
mkdir -p "$dir"
for file in "${files[@]}"; do
    if [ ! "$dir/$file" -nt "$tool" ]; then
        exec "$tool" "$dir"
    fi
done
