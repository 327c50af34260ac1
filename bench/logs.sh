#!/usr/bin/env bash
# End-to-end throughput of `zelkora-cli job logs`: a local python3-websockets server sends N
# log lines in frames of 100 (encoded before the first client connects), then closes with
# 1000. One hyperfine run times the CLI printing them to /dev/null beside a minimal
# python3-websockets client that only drains the same frames (the server's ceiling), and
# reports lines per second for both, and for the drain once more without its interpreter's
# start-up. Then the peak memory (/usr/bin/time) of the CLI taking one large message, and its
# ratio to the message's size: a log line of FRAME_MIB MiB in one frame, a frame of that size
# that is not JSON, and messages cut into fragments as servers send them (24 MiB in 1 MiB
# fragments, 16 MiB and 64 MiB in 64 KiB fragments) beside the same in one frame (64 MiB
# being FRAME_MIB's default). The ratio counts the process's own few MiB too. A second binary
# (an earlier build, say) takes the same messages, for before/after. It only reports: a
# missing binary or tool, or a failed run, never fails the caller.
#
#   bench/logs.sh [path/to/zelkora-cli [path/to/earlier/zelkora-cli]]
#                                           (default: build/bin/zelkora-cli)
#   LINES=200000 RUNS=10 FRAME_MIB=64 bench/logs.sh
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/bench/local_server.sh"
bin=${1:-$root/build/bin/zelkora-cli}
before=${2:-}
lines=${LINES:-100000}

if [[ ! -x $bin ]]; then
    echo "logs: $bin is not built (cmake --build build --target zelkora-cli)" >&2
    exit 0
fi
if [[ -n $before && ! -x $before ]]; then
    echo "logs: $before is not built" >&2
    exit 0
fi
bench_need logs hyperfine "$python" || exit 0
if ! "$python" -c 'import websockets' 2>/dev/null; then
    echo "logs: python3-websockets is not installed" >&2
    exit 0
fi

bench_scratch

# The server: every connection gets the same frames, then a normal closure. It ends by itself
# after the time limit, or when this script ends.
"$python" - "$tmp/port" "$lines" "${FRAME_MIB:-64}" <<'PY' &
import asyncio, json, os, sys
import websockets

port_file, lines, frame_mib = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
frames = []
for start in range(0, lines, 100):
    values = [[str(1700000000000000000 + i * 1000), f"log line {i} of the benchmark"]
              for i in range(start, min(start + 100, lines))]
    frames.append(json.dumps({"streams": [
        {"stream": {"service_instance_id": "n1", "app": "bench"}, "values": values}]}))

# One large message each, as (text, fragment size; None for one frame): a JSON frame whose
# log line takes FRAME_MIB MiB, as many bytes that are not JSON, and JSON messages of a whole
# number of MiB cut into fragments.
def tail(size):
    def of(line):
        return json.dumps({"streams": [
            {"stream": {"app": "bench"}, "values": [["1700000000000000000", line]]}]})
    return of("x" * (size - len(of(""))))

large = {
    "/api/v1/jobs/large/logs": (tail(frame_mib << 20), None),
    "/api/v1/jobs/large-not-json/logs": ("x" * (frame_mib << 20), None),
    "/api/v1/jobs/16m-in-one-frame/logs": (tail(16 << 20), None),
    "/api/v1/jobs/16m-in-64k-fragments/logs": (tail(16 << 20), 64 << 10),
    "/api/v1/jobs/24m-in-one-frame/logs": (tail(24 << 20), None),
    "/api/v1/jobs/24m-in-1m-fragments/logs": (tail(24 << 20), 1 << 20),
    "/api/v1/jobs/64m-in-64k-fragments/logs": (tail(64 << 20), 64 << 10),
}

async def serve(ws, path=None):
    if (path or ws.path) in large:
        text, piece = large[path or ws.path]
        if piece is None:
            await ws.send(text)
        else:
            await ws.send(text[i:i + piece] for i in range(0, len(text), piece))
        await ws.close(1000)
        return
    for f in frames:
        await ws.send(f)
    await ws.close(1000)

async def main():
    async with websockets.serve(serve, "127.0.0.1", 0, max_size=None) as server:
        port = server.sockets[0].getsockname()[1]
        with open(port_file + ".tmp", "w") as f:
            f.write(str(port))
        os.replace(port_file + ".tmp", port_file)
        await asyncio.sleep(900)

asyncio.run(main())
PY
server=$!

if ! bench_wait_for "$tmp/port"; then
    echo "logs: the local server did not start" >&2
    exit 0
fi
port=$(cat "$tmp/port")

# With a second argument it prints the seconds from connect to close, without its start-up.
cat >"$tmp/drain.py" <<'PY'
import asyncio, sys, time
import websockets

async def main():
    start = time.monotonic()
    async with websockets.connect(sys.argv[1], max_size=None) as ws:
        async for _ in ws:
            pass
    if len(sys.argv) > 2:
        print(time.monotonic() - start)

asyncio.run(main())
PY

bench_own_config
endpoint=http://127.0.0.1:$port
got=$("$bin" job logs bench -e "$endpoint" | wc -l)
if [[ $got -ne $lines ]]; then
    echo "logs: zelkora-cli job logs printed $got of $lines lines" >&2
    exit 0
fi

hyperfine --warmup 2 --runs "${RUNS:-10}" --export-json "$tmp/results.json" \
    --command-name "zelkora-cli job logs" "$bin job logs bench -e $endpoint > /dev/null" \
    --command-name "python3-websockets drain" \
    "$python $tmp/drain.py ws://127.0.0.1:$port/api/v1/jobs/bench/logs" ||
    exit 0

inner=$("$python" "$tmp/drain.py" "ws://127.0.0.1:$port/api/v1/jobs/bench/logs" time) || inner=

"$python" - "$tmp/results.json" "$lines" "$inner" <<'PY' || true
import json, sys
results = {r["command"]: r["median"] for r in json.load(open(sys.argv[1]))["results"]}
lines = int(sys.argv[2])
print()
for name, median in results.items():
    print(f"{name:32} median {median * 1000:8.1f} ms  {lines / median:12,.0f} lines/s")
if sys.argv[3]:
    inner = float(sys.argv[3])
    print(f"{'drain, without python start-up':32}        {inner * 1000:8.1f} ms  "
          f"{lines / inner:12,.0f} lines/s")
PY

echo
frame_mib=${FRAME_MIB:-64}
for job in large:$frame_mib large-not-json:$frame_mib 16m-in-one-frame:16 \
    16m-in-64k-fragments:16 24m-in-one-frame:24 24m-in-1m-fragments:24 64m-in-64k-fragments:64; do
    mib=${job#*:}
    job=${job%:*}
    for b in "$bin" $before; do
        name="job logs $job"
        [[ $b == "$bin" ]] || name="before: $name"
        if /usr/bin/time -f %M -o "$tmp/rss" "$b" job logs "$job" -e "$endpoint" >/dev/null; then
            kib=$(cat "$tmp/rss")
            printf '%-42s peak memory %7.1f MiB for %3s MiB: %4.2fx\n' "$name" \
                "$((kib * 10 / 1024))e-1" "$mib" "$((kib * 100 / 1024 / mib))e-2"
        else
            echo "logs: $b job logs $job failed" >&2
        fi
    done
done
exit 0
