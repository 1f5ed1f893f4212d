#!/usr/bin/env bash
# The main job: installs the Debian packages the build needs when any is missing, builds the
# demo program, writes a sample cache sequence with the host's writer into a temporary folder
# (a small fire with sparks, and a short liquid) and plays it back through the frame loader as
# the host does at render time, printing for each scene time what it loaded: the cache frame or
# the blend, channels with their value ranges, particle counts and the time taken; renders the
# fire through the render-side library, its render object and the renderer stand-in at a few scene
# times (one between two cache frames) to build/demo/fire.png (and .exr) and
# build/demo/fire_f<frame>.png, the fire's last played frame lit by its own fire lights to
# build/demo/fire_lit.png (and .exr), the liquid's surface the same way to build/demo/liquid.png
# and build/demo/liquid_f<frame>.png, the liquid's particles through the library as spheres at the
# same scene times to build/demo/liquid_spheres0.png and build/demo/liquid_spheres0_f<frame>.png,
# its last frame's particles to build/demo/liquid_spheres.png, build/demo/liquid_points.png and as
# fog build/demo/liquid_fog.png (and .exr); --short renders one scene time of each; then runs the Birth,
# Force and Sample particle operators over the fire sample, one line per frame, with a top view
# of the last frame kept as build/demo/tp_fire_top.png.
#   scripts/demo.sh                          the sample sequences
#   scripts/demo.sh --short                  a shorter sample
#   scripts/demo.sh PATTERN [MAPPING] [FIRST LAST STEP]
#                                            your own sequence: a .kel pattern (fire_####.kel),
#                                            or .vdb files with a mapping text file ("%d,%s;");
#                                            the frame at FIRST is rendered to
#                                            build/demo/<pattern stem>.png
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-packages.sh

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The same configuration as scripts/test.sh, so the two share build/.
if ! { cmake -S . -B build -G Ninja -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ -DSOL_SANITIZE= \
         -DCMAKE_BUILD_TYPE=RelWithDebInfo && cmake --build build --target solvane_demo; } > "$work/build.log" 2>&1; then
  cat "$work/build.log"
  exit 1
fi
# The library's log goes below SystemDrive; keep it in the temporary folder.
export SystemDrive="$work"

case "${1:-}" in
  "") exec_args=(sample "$work") ;;
  --short) exec_args=(sample "$work" short) ;;
  -*) echo "usage: $0 [--short | PATTERN [MAPPING] [FIRST LAST STEP]]" >&2; exit 2 ;;
  *) exec_args=(play "$@") ;;
esac
rc=0
mkdir -p build/demo
build/host/tools/solvane_demo --images build/demo "${exec_args[@]}" || rc=$?
# The operators' top view outlives the temporary folder.
if [ -f "$work/tp_fire_top.png" ]; then
  cp "$work/tp_fire_top.png" build/demo/ && echo "image kept as build/demo/tp_fire_top.png"
fi
exit "$rc"
