#!/usr/bin/env bash
# Runs the demo's short sample and checks its output for the frames it must load: single
# frames, blends between frames, a kept frame, the loop joint, both particle systems and an
# empty registry at the end; then the particle operators' lines: births owed by the per-second
# rate and sampled temperatures within the cache frame's range; the fire and the liquid rendered
# through the render object between two cache frames, the self-illumination map's line, their
# image lines and PNG files (the size asked for, not all background) with the fire's EXR; the
# fire lit by its fire lights, the liquid's particle pictures through the render-side library as
# spheres, as their union's surface, as points and as fog, and the top view's PNG file.
set -euo pipefail
demo=$1
image_check=$2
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
# The liquid's channel 1 is its liquid fraction: 0 outside, 1 inside.
grep -A1 -F "liquid_0000.kel (code 6, loaded" "$out" | grep -qE '^    Temperature_sol +0 \.\. 1 *$' || {
  echo "the liquid's channel 1 does not span 0 .. 1" >&2; exit 1; }
expect "blend 0.50 of liquid_0000.kel + liquid_0001.kel (code 6"
expect "frames left in the registry: 0"
expect "== Thinking Particles operators over fire_####.kel"
expect "operators: frames left in the registry: 0"
# Per frame: born = min(candidates, owed) with owed = floor(300 x elapsed / 4800) - total so far,
# elapsed = (frame + 1) x 160 ticks. Sampled temperatures inside the grid lie within the range
# the playback printed for that frame.
awk '
  function field(name) {
    if (!match($0, name "[0-9]+")) return -1
    return substr($0, RSTART + length(name), RLENGTH - length(name)) + 0 }
  /^scene frame .*-> cache frame .*: fire_[0-9]+\.kel \(code 6/ {
    match($0, /fire_[0-9]+\.kel/); cur = substr($0, RSTART + 5, RLENGTH - 9) + 0; next }
  /^scene frame / { cur = -1; next }
  /^    Temperature_sol / { if (cur >= 0 && !(cur in lo)) { lo[cur] = $2; hi[cur] = $4 }; next }
  /^tp frame / {
    n = $3 + 0; frames++
    cand = field("candidates "); born = field("born "); total = field("total ")
    owed = int(300 * (n + 1) * 160 / 4800) - prev
    want = cand < owed ? cand : owed
    if (n != frames - 1) { print "tp frames out of order at " n; bad = 1 }
    if (cand < 0 || born != want || total != prev + born) {
      print "frame " n ": candidates " cand ", born " born ", total " total ", owed " owed; bad = 1 }
    prev = total
    if (match($0, /temperature [-0-9.e+]+\.\.[-0-9.e+]+/)) {
      split(substr($0, RSTART + 12, RLENGTH - 12), r, /\.\./)
      if (n in lo && (r[1] + 0 < lo[n] * (1 - 1e-3) || r[2] + 0 > hi[n] * (1 + 1e-3))) {
        print "frame " n ": temperature " r[1] ".." r[2] " outside the cache range " lo[n] ".." hi[n]; bad = 1 }
      if (n in lo) checked++
    } else { print "frame " n ": no temperature range"; bad = 1 }
  }
  END {
    if (frames != 8) { print "expected 8 tp frames, found " frames; bad = 1 }
    if (checked < 2) { print "fewer than 2 tp frames checked against a cache range"; bad = 1 }
    exit bad }' "$out" >&2 || { echo "the operators' lines are wrong" >&2; exit 1; }
# The fire and the liquid through the render object, each at one scene time between two cache
# frames (half speed).
expect "== fire through the render object at scene frames 7 (half speed)"
expect "scene frame 7 -> cache frame 3.50"
expect "== liquid through the render object at scene frames 3 (half speed)"
expect "scene frame 3 -> cache frame 1.50"
# The host's frame step after frame begin: the map that the lighting preparation's
# self-illumination pass made over the fire frame's 16 x 16 x 24 grid (one grid cell per map
# cell), with lit cells.
grep -qE '^self-illumination: map 16 x 16 x 24, [1-9][0-9]* lit cells, [0-9]+ ms$' "$out" || {
  echo "no self-illumination line with lit cells before the render" >&2; exit 1; }
# The rendered fire frame: one line with its size, threads and time; both images are PNG files
# (the render's size read from its header).
png() {
  [ "$(head -c 8 "$1" | od -An -tx1 | tr -d ' \n')" = "89504e470d0a1a0a" ] || {
    echo "$1 does not start with the PNG signature" >&2; exit 1; }
}
line=$(grep -E '^image: [^ ]+/fire\.png \([0-9]+ x [0-9]+, [0-9]+ threads, [0-9]+ ms\)$' "$out" || true)
[ -n "$line" ] || { echo "no image line of the rendered fire" >&2; exit 1; }
fire=$(echo "$line" | sed 's/^image: \([^ ]*\) .*/\1/')
size=$(echo "$line" | sed 's/.*(\([0-9]*\) x \([0-9]*\),.*/\1 \2/')
[ "$size" = "120 90" ] || { echo "the short run renders 120 x 90, not $size" >&2; exit 1; }
png "$fire"
header=$(od -An -tu1 -j16 -N8 "$fire" | tr -s ' ' | sed 's/^ //')
read -r w3 w2 w1 w0 h3 h2 h1 h0 <<< "$header"
[ "$(( (w1 << 8) | w0 )) $(( (h1 << 8) | h0 ))" = "120 90" ] || { echo "$fire is not 120 x 90" >&2; exit 1; }
"$image_check" "$fire" 120 90
# The liquid's surface through the render object.
liquid=$(grep -E '^image: [^ ]+/liquid\.png \(120 x 90, [0-9]+ threads, [0-9]+ ms\)$' "$out" | sed 's/^image: \([^ ]*\) .*/\1/' || true)
[ -n "$liquid" ] || { echo "no image line of the liquid" >&2; exit 1; }
png "$liquid"
"$image_check" "$liquid" 120 90
# The fire lit by its fire lights through the render object: the lighting preparation's line
# (lights found), then its image line and PNG with its EXR.
grep -qE '^fire lights: [1-9][0-9]* lights in [1-9][0-9]* packs, [0-9]+ ms$' "$out" || {
  echo "no fire lights line with lights before the lit render" >&2; exit 1; }
lit=$(grep -E '^image: [^ ]+/fire_lit\.png \(120 x 90, [0-9]+ threads, [0-9]+ ms\)$' "$out" | sed 's/^image: \([^ ]*\) .*/\1/' || true)
[ -n "$lit" ] || { echo "no image line of the fire lit by its fire lights" >&2; exit 1; }
png "$lit"
"$image_check" "$lit" 120 90
# The liquid's particles through the render-side library: as spheres at the liquid picture's
# scene time, and the last frame's as the surface of their spheres' union, as points and splatted
# into fog, each with its image line (all 64 particles) and a PNG of the short size that is not
# all background.
expect "== liquid particles as spheres at scene frames 3 (half speed)"
for stem in liquid_spheres0 liquid_spheres liquid_points liquid_fog; do
  pic=$(grep -E "^image: [^ ]+/$stem\.png \(120 x 90, [0-9]+ threads, 64 particles, [0-9]+ ms\)$" "$out" |
        sed 's/^image: \([^ ]*\) .*/\1/' || true)
  [ -n "$pic" ] || { echo "no image line of $stem with the liquid's 64 particles" >&2; exit 1; }
  png "$pic"
  "$image_check" "$pic" 120 90
done
# The fog's count multiplication ("cntmul" 4) added particles among the 64 gathered ones.
mult=$(sed -n 's/^fog: 64 particles multiplied to \([0-9]*\), grid [1-9][0-9]* x [1-9][0-9]* x [1-9][0-9]*$/\1/p' "$out")
[ -n "$mult" ] && [ "$mult" -gt 64 ] || { echo "no fog line with the 64 particles multiplied" >&2; exit 1; }
# The top view of the last frame is a PNG file.
image=$(sed -n 's/^image: \([^ ]*\) (top view.*/\1/p' "$out")
[ -n "$image" ] || { echo "no top view image line" >&2; exit 1; }
png "$image"
if grep -q "^log: \[ERROR\]" "$out"; then echo "the demo logged errors" >&2; exit 1; fi
echo "demo output checked"
