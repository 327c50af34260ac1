#!/usr/bin/env bash
# Times the live metric follow: a local server sends one pipeline stream of a 10,000-sample
# history and then 100,000 samples at full speed, ends it cleanly and answers the reopen with a
# 401, so `node metrics --follow` ends by itself after its 1 s back-off. Reports wall time (less
# that second) and peak RSS of the follow in text and JSON form to /dev/null, beside
# `curl -sN` of the same stream. It only reports: a missing tool or a failed run never fails
# the caller.
#
#   bench/follow.sh [path/to/zelkora-cli]     (default: build/bin/zelkora-cli)
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/bench/local_server.sh"
bin=${1:-$root/build/bin/zelkora-cli}

if [[ ! -x $bin ]]; then
    echo "follow: $bin is not built" >&2
    exit 0
fi
bench_need follow curl "$python" /usr/bin/time || exit 0

bench_scratch

# The stream, recorded once per run.
"$python" - "$tmp/stream.txt" <<'PY'
import json, sys

def sample(n):
    return {"timestamp": "2025-03-03T%02d:%02d:%02d.%06dZ" % (n // 3600 % 24, n // 60 % 60,
                                                                n % 60, n % 1000000),
            "pipeline_id": "p1", "execution_id": "e-%04d" % (n % 7),
            "orchestration_errors": 0, "bytes_input": n * 512, "bytes_output": n * 480,
            "components": [{"path": "in", "stage": "input", "received": n,
                            "latency": {"count": 4, "sum": 0.01}},
                           {"path": "out", "stage": "output", "sent": n, "errors": n % 3}]}

with open(sys.argv[1], "w") as f:
    history = {"connection_state": "connected", "pipeline_id": "p1",
               "samples": [sample(n) for n in range(10_000)]}
    f.write("event: history\ndata: " + json.dumps(history, separators=(",", ":")) + "\n\n")
    for n in range(10_000, 110_000):
        f.write("event: sample\ndata: " + json.dumps(sample(n), separators=(",", ":")) + "\n\n")
PY

# Serves the stream on the first request for a path and answers every later one with a 401:
# the reopen of a follow ends it. Each run uses a path of its own.
"$python" "$root/bench/stream_server.py" "$tmp/stream.txt" "$tmp/port" --once &
server=$!

if ! bench_wait_for "$tmp/port"; then
    echo "follow: the local server did not start" >&2
    exit 0
fi
base=http://127.0.0.1:$(cat "$tmp/port")
export ZELKORA_CLI_CONFIG_DIR=$tmp/config
mkdir -p "$ZELKORA_CLI_CONFIG_DIR"

# One measured run: "<label> <seconds> <peak KiB>"; `backoff` seconds are taken off.
measure() {
    local label=$1 backoff=$2
    shift 2
    local start end
    start=$(date +%s.%N)
    if ! /usr/bin/time -f %M -o "$tmp/rss" "$@" >/dev/null 2>"$tmp/stderr"; then
        echo "follow: $label failed: $(tail -n 3 "$tmp/stderr")" >&2
        return 1
    fi
    end=$(date +%s.%N)
    "$python" -c "import sys; print(f'{sys.argv[1]:14} {float(sys.argv[3]) - float(sys.argv[2]) - float(sys.argv[4]):7.3f} s  peak RSS {int(sys.argv[5]) / 1024:7.1f} MiB')" \
        "$label" "$start" "$end" "$backoff" "$(tail -n 1 "$tmp/rss")"
}

run=0
follow() {
    run=$((run + 1))
    measure "$1" 1 "$bin" node metrics "n$run" --endpoint "$base" --pipeline p1 --follow \
        "${@:2}"
}

echo "follow: 10,000-sample history + 100,000 samples ($(($(stat -c %s "$tmp/stream.txt") / 1000000)) MB)"
run=$((run + 1))
measure "curl -sN" 0 curl -sN -o /dev/null "$base/api/v1/nodes/n$run/pipelines/p1/metrics/stream"
follow "follow text"
follow "follow json" -f json
exit 0
