#!/bin/sh
# Makes deflate64_far.zip beside this script with Debian's 7zip tool (7zz, from scripts/setup):
# one entry "far.txt" of 84,000 letters a and b drawn from xorshift32 (seed 2463534242, bit 16
# of each state), laid out as A B A C B with A 20,000, B 14,000 and C 16,000 letters. The
# letters do not repeat by chance, so the encoder copies the second A from 34,000 bytes back and
# the second B from 50,000: distance codes 30 and 31, which plain deflate does not have. 7zz
# writes method 9 for it (it stores an entry that would not shrink, so the text is large enough
# to shrink). The test builds the same text to compare.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 -c '
import sys
x, letters = 2463534242, []
for _ in range(50000):
    x ^= (x << 13) & 0xffffffff
    x ^= x >> 17
    x ^= (x << 5) & 0xffffffff
    letters.append("ab"[(x >> 16) & 1])
g = "".join(letters)
a, b, c = g[:20000], g[20000:34000], g[34000:]
sys.stdout.write(a + b + a + c + b)' >"$work/far.txt"
touch -d '2020-01-01 00:00:00 UTC' "$work/far.txt"
rm -f "$here/deflate64_far.zip"
(cd "$work" && 7zz a -tzip -mm=Deflate64 "$here/deflate64_far.zip" far.txt >/dev/null)
