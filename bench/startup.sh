#!/usr/bin/env bash
# Times whole-process start-up: `zelkora-cli version` against a C hello-world, side by side in
# one hyperfine run, and reports the ratio of the medians.
# It only reports: a missing binary or tool, or a failed run, never fails the caller.
# A second binary (an earlier build, say) runs in the same hyperfine run, for before/after.
#
#   bench/startup.sh [path/to/zelkora-cli [path/to/earlier/zelkora-cli]]
#                                             (default: build/bin/zelkora-cli)
#   RUNS=200 bench/startup.sh
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
bin=${1:-$root/build/bin/zelkora-cli}
before=${2:-}
python=/usr/bin/python3

if [[ ! -x $bin ]]; then
    echo "startup: $bin is not built (cmake --build build --target zelkora-cli)" >&2
    exit 0
fi
if [[ -n $before && ! -x $before ]]; then
    echo "startup: $before is not built" >&2
    exit 0
fi
for tool in hyperfine "$python"; do
    if ! command -v "$tool" >/dev/null; then
        echo "startup: $tool is not installed" >&2
        exit 0
    fi
done

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
printf '#include <stdio.h>\nint main(void) { puts("hello"); return 0; }\n' >"$tmp/hello.c"
if ! cc -O2 -o "$tmp/hello" "$tmp/hello.c"; then
    echo "startup: cannot build the C hello-world" >&2
    exit 0
fi

earlier=()
if [[ -n $before ]]; then
    earlier=(--command-name "before: zelkora-cli version" "$before version")
fi
hyperfine --shell=none --warmup 20 --runs "${RUNS:-100}" --ignore-failure \
    --export-json "$tmp/results.json" \
    --command-name "C hello-world" "$tmp/hello" \
    --command-name "zelkora-cli version" "$bin version" \
    "${earlier[@]}" ||
    exit 0

"$python" - "$tmp/results.json" <<'PY' || true
import json, sys
results = {r["command"]: r["median"] for r in json.load(open(sys.argv[1]))["results"]}
hello = results["C hello-world"]
print()
for name in ("zelkora-cli version", "before: zelkora-cli version"):
    if name in results:
        print(f"{name:28}  median {results[name] * 1000:7.2f} ms  hello-world "
              f"{hello * 1000:7.2f} ms  ratio {results[name] / hello:5.2f}")
PY
exit 0
