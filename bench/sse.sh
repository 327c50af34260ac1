#!/usr/bin/env bash
# Times the event-stream path: `sse_bench` drains one large recorded metric stream (generated
# once, a few hundred MB of `sample` events) through the client's StreamPipelineMetrics and the
# scanner, beside `curl -sN URL > /dev/null` on the same stream, in one hyperfine run served by
# a local server. Reports events/s, MB/s and the ratio of the medians.
# It only reports: a missing binary or tool, or a failed run, never fails the caller.
#
#   bench/sse.sh [path/to/sse_bench]     (default: build/bin/sse_bench, -DZELKORA_BENCH=ON)
#   SIZE_MB=300 RUNS=10 bench/sse.sh
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/bench/local_server.sh"
bin=${1:-$root/build/bin/sse_bench}
size_mb=${SIZE_MB:-300}

if [[ ! -x $bin ]]; then
    echo "sse: $bin is not built (cmake -DZELKORA_BENCH=ON, then build the sse_bench target)" >&2
    exit 0
fi
bench_need sse hyperfine curl "$python" || exit 0

# The recorded stream, made once and kept for later runs.
cache=${XDG_CACHE_HOME:-$HOME/.cache}/zelkora-bench
stream=$cache/metrics-stream-${size_mb}MB.txt
mkdir -p "$cache"
if [[ ! -s $stream ]]; then
    echo "sse: recording a ${size_mb} MB stream in $stream (once)" >&2
    "$python" - "$stream.tmp" "$size_mb" <<'PY' && mv "$stream.tmp" "$stream"
import json, sys
path, size = sys.argv[1], int(sys.argv[2]) * 1000 * 1000
with open(path, "w") as f:
    n = written = 0
    while written < size:
        sample = {"timestamp": "2025-03-03T12:%02d:%02d.%06dZ" % (n // 60 % 60, n % 60, n % 1000000),
                  "execution_id": "e-%08d" % (n % 97), "pipeline_id": "p1",
                  "components": [{"name": "input-%d" % i, "kind": "input", "received": n * 7 + i,
                                  "sent": n * 7, "errors": n % 3, "latency_ms": 1.25 + i,
                                  "bytes_in": n * 512, "bytes_out": n * 480} for i in range(3)]}
        event = "event: sample\ndata: " + json.dumps(sample, separators=(",", ":")) + "\n\n"
        if n % 50 == 0:
            event = ": keep-alive\n" + event
        f.write(event)
        written += len(event)
        n += 1
PY
fi
if [[ ! -s $stream ]]; then
    echo "sse: cannot record the stream" >&2
    exit 0
fi
events=$(grep -c '^event: sample$' "$stream")
bytes=$(stat -c %s "$stream")

bench_scratch

# Answers every request with the recorded stream as one event-stream body, sent by sendfile.
"$python" "$root/bench/stream_server.py" "$stream" "$tmp/port" &
server=$!

if ! bench_wait_for "$tmp/port"; then
    echo "sse: the local server did not start" >&2
    exit 0
fi
base=http://127.0.0.1:$(cat "$tmp/port")
url=$base/api/v1/nodes/n1/pipelines/p1/metrics/stream

if ! check=$("$bin" "$base"); then
    echo "sse: sse_bench failed against $base" >&2
    exit 0
fi
if [[ $check != "events $events "* ]]; then
    echo "sse: sse_bench read \"$check\", the stream holds $events events" >&2
    exit 0
fi

hyperfine --shell=none --warmup 1 --runs "${RUNS:-10}" --ignore-failure \
    --export-json "$tmp/results.json" \
    --command-name "sse_bench" "$bin $base" \
    --command-name "curl -sN" "curl -sN -o /dev/null $url" ||
    exit 0

"$python" - "$tmp/results.json" "$events" "$bytes" <<'PY' || true
import json, sys
results = {r["command"]: r["median"] for r in json.load(open(sys.argv[1]))["results"]}
events, size = int(sys.argv[2]), int(sys.argv[3])
print()
for name in ("sse_bench", "curl -sN"):
    t = results[name]
    print(f"{name:10} median {t:7.3f} s  {events / t / 1e3:9.1f} k events/s  "
          f"{size / t / 1e6:8.1f} MB/s")
print(f"ratio of medians (sse_bench / curl): {results['sse_bench'] / results['curl -sN']:.2f}")
PY
exit 0
