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
bin=${1:-$root/build/bin/zelkora-cli}
python=/usr/bin/python3

if [[ ! -x $bin ]]; then
    echo "follow: $bin is not built" >&2
    exit 0
fi
for tool in curl "$python" /usr/bin/time; do
    if ! command -v "$tool" >/dev/null; then
        echo "follow: $tool is not installed" >&2
        exit 0
    fi
done

tmp=$(mktemp -d)
server=
cleanup() {
    [[ -n $server ]] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
    rm -rf "$tmp"
}
trap cleanup EXIT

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
"$python" - "$tmp/stream.txt" "$tmp/port" <<'PY' &
import os, socketserver, sys, threading
path, port_file = sys.argv[1], sys.argv[2]
size = os.path.getsize(path)
opened = set()
lock = threading.Lock()
REFUSAL = b'{"code":"UNAUTHORIZED","message":"stream closed for the benchmark"}'

class Handler(socketserver.BaseRequestHandler):
    def handle(self):
        head = b""
        while b"\r\n\r\n" not in head:
            data = self.request.recv(4096)
            if not data:
                return
            head += data
        target = head.split(b" ", 2)[1]
        with lock:
            again = target in opened
            opened.add(target)
        if again:
            self.request.sendall(b"HTTP/1.1 401 Unauthorized\r\nContent-Type: application/json\r\n"
                                 b"Content-Length: %d\r\nConnection: close\r\n\r\n%s"
                                 % (len(REFUSAL), REFUSAL))
            return
        self.request.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n"
                             b"Content-Length: %d\r\nConnection: close\r\n\r\n" % size)
        with open(path, "rb") as f:
            offset = 0
            while offset < size:
                offset += os.sendfile(self.request.fileno(), f.fileno(), offset, size - offset)

class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True

srv = Server(("127.0.0.1", 0), Handler)
with open(port_file + ".tmp", "w") as f:
    f.write(str(srv.server_address[1]))
os.replace(port_file + ".tmp", port_file)
threading.Timer(1800, srv.shutdown).start()
srv.serve_forever()
PY
server=$!

for _ in $(seq 100); do
    [[ -s $tmp/port ]] && break
    sleep 0.1
done
if [[ ! -s $tmp/port ]]; then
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
