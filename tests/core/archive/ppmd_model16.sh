#!/bin/sh
# Makes ppmd_model16.zip beside this script with Debian's 7zip tool (7zz, from scripts/setup):
# one entry "model16.txt", 1 MiB of one repeated line, PPMd of order 8 with a 16 MiB model.
# 7zz shrinks the model for small inputs; at 1 MiB it keeps the 16 MiB asked for. The test
# builds the same text to compare.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 -c '
import sys
line = "{\"pelmor\":\"sixteen mebibyte model\"}\n"
sys.stdout.write((line * ((1 << 20) // len(line) + 1))[: 1 << 20])' >"$work/model16.txt"
touch -d '2020-01-01 00:00:00 UTC' "$work/model16.txt"
rm -f "$here/ppmd_model16.zip"
(cd "$work" && 7zz a -tzip -mm=PPMd -mo=8 -mmem=16m "$here/ppmd_model16.zip" model16.txt >/dev/null)
