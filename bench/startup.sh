#!/usr/bin/env bash
# Times whole-process start-up: `zelkora-cli version` against a C hello-world, with hyperfine.
# It only reports: a missing binary or tool, or a failed run, never fails the caller.
#
#   bench/startup.sh [path/to/zelkora-cli]     (default: build/bin/zelkora-cli)
#   RUNS=200 bench/startup.sh
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
bin=${1:-$root/build/bin/zelkora-cli}

if [[ ! -x $bin ]]; then
    echo "startup: $bin is not built (cmake --build build --target zelkora-cli)" >&2
    exit 0
fi
if ! command -v hyperfine >/dev/null; then
    echo "startup: hyperfine is not installed" >&2
    exit 0
fi

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
printf '#include <stdio.h>\nint main(void) { puts("hello"); return 0; }\n' >"$tmp/hello.c"
if ! cc -O2 -o "$tmp/hello" "$tmp/hello.c"; then
    echo "startup: cannot build the C hello-world" >&2
    exit 0
fi

hyperfine --shell=none --warmup 5 --runs "${RUNS:-50}" --ignore-failure \
    --command-name "C hello-world" "$tmp/hello" \
    --command-name "zelkora-cli version" "$bin version" || true
exit 0
