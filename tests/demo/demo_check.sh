#!/usr/bin/env bash
# Runs the demo's short sample and checks its output for the frames it must load: single
# frames, blends between frames, a kept frame, the loop joint, both particle systems and an
# empty registry at the end.
set -euo pipefail
demo=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export SystemDrive="$work"
out="$work/out.txt"
"$demo" sample "$work" short > "$out"
cat "$out"
expect() {
  grep -qF -- "$1" "$out" || { echo "missing from the demo output: $1" >&2; exit 1; }
}
expect "scene frame   0.00 -> cache frame   0.00: fire_0000.kel (code 6, loaded"
expect "particles: Sparks 8"
expect "scene frame   1.50 -> cache frame   1.50: blend 0.50 of fire_0001.kel + fire_0002.kel (code 6"
expect "scene frame   2.25 -> cache frame   2.25: blend 0.25 of fire_0002.kel + fire_0003.kel (code 1, kept"
# Looped over 4 frames with a joint of 2: scene frame 5 is cache frame 1 blended with frame 5
# (weight 1 - 1/3), scene frame 11 is cache frame 3 past the joint.
expect "scene frame   5.00 -> cache frame   1.00: blend 0.67 of fire_0001.kel + fire_0005.kel (code 6"
expect "scene frame  11.00 -> cache frame   3.00: fire_0003.kel (code 6"
expect "liquid_0000.kel (code 6, loaded"
expect "particles: Liquid 64"
expect "blend 0.50 of liquid_0000.kel + liquid_0001.kel (code 6"
expect "frames left in the registry: 0"
if grep -q "^log: \[ERROR\]" "$out"; then echo "the demo logged errors" >&2; exit 1; fi
echo "demo output checked"
