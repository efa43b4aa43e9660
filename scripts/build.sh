#!/bin/sh
# Configures and builds the release build in build/ (the program is
# build/msirfit). Arguments name the targets to build; without any, all.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release > /dev/null
if [ "$#" -gt 0 ]; then
  cmake --build "$root/build" -j "$jobs" --target "$@"
else
  cmake --build "$root/build" -j "$jobs"
fi
