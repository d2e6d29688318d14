#!/usr/bin/env bash
# Builds and runs the extraction benchmark; needs about 2 GB free in TMPDIR (default /tmp).
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${QUILLMAR_BUILD_DIR:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j 2 --target bench_extract
command -v bchunk >/dev/null || { echo "bchunk is not installed (apt-get install bchunk)"; exit 1; }
"$build/bench/extract/bench_extract" "$@"
