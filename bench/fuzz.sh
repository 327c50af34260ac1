#!/usr/bin/env bash
# Runs every fuzz target under afl-fuzz for longer than the test run does, one per core, and
# prints per target the executions, the paths (queue entries) and the crashes and hangs found.
#
#   bench/fuzz.sh [SECONDS]   (default 600 per target)
# Findings stay in build-fuzz-afl/bench/<target>/default/{crashes,hangs}; replay one under the
# sanitizers with build-asan/fuzz/fuzz_<target> FILE (a build with -DZELKORA_FUZZ=ON).
set -euo pipefail
cd "$(dirname "$0")/.."
exec fuzz/afl.sh "${1:-600}" "$(nproc)" build-fuzz-afl/bench
