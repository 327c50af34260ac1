#!/usr/bin/env bash
# Times whole processes side by side in one hyperfine run: `zelkora-cli health` against a local
# fake orchestrator over http and over https (a throw-away self-signed certificate, verified by
# both clients), against `curl -s` of the same URL. Reports the ratio of the medians per scheme.
# It only reports: a missing binary or tool, or a failed run, never fails the caller.
# A second binary (an earlier build, say) runs in the same hyperfine run, for before/after.
#
#   bench/health.sh [path/to/zelkora-cli [path/to/earlier/zelkora-cli]]
#                                             (default: build/bin/zelkora-cli)
#   RUNS=100 bench/health.sh
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/bench/local_server.sh"
bin=${1:-$root/build/bin/zelkora-cli}
before=${2:-}

if [[ ! -x $bin ]]; then
    echo "health: $bin is not built (cmake --build build --target zelkora-cli)" >&2
    exit 0
fi
if [[ -n $before && ! -x $before ]]; then
    echo "health: $before is not built" >&2
    exit 0
fi
bench_need health hyperfine curl openssl "$python" || exit 0

bench_scratch

if ! openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 \
    -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 \
    -keyout "$tmp/key.pem" -out "$tmp/cert.pem" 2>/dev/null; then
    echo "health: cannot make the test certificate" >&2
    exit 0
fi

# Two fake orchestrators on 127.0.0.1, one behind TLS. They end by themselves after the time
# limit, or when this script ends.
PYTHONPATH=$root/tests/e2e "$python" - "$tmp" <<'PY' &
import json, ssl, sys, time
from fake_orchestrator import FakeOrchestrator, write_atomically

tmp = sys.argv[1]
health = {"status": "healthy", "timestamp": "2025-03-03T12:00:00Z"}
plain = FakeOrchestrator()
secure = FakeOrchestrator()
tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
tls.load_cert_chain(f"{tmp}/cert.pem", f"{tmp}/key.pem")
secure.server.socket = tls.wrap_socket(secure.server.socket, server_side=True)
for f in (plain, secure):
    f.route("GET", "/api/v1/health", body=health)
    f.start()
write_atomically(f"{tmp}/urls", json.dumps(
    {"http": plain.url, "https": secure.url.replace("http://", "https://")}))
time.sleep(900)
PY
server=$!

if ! bench_wait_for "$tmp/urls"; then
    echo "health: the local servers did not start" >&2
    exit 0
fi
http_url=$("$python" -c 'import json,sys; print(json.load(open(sys.argv[1]))["http"])' "$tmp/urls")
https_url=$("$python" -c 'import json,sys; print(json.load(open(sys.argv[1]))["https"])' "$tmp/urls")

# The CLI trusts the certificate through SSL_CERT_FILE, curl through --cacert.
export SSL_CERT_FILE=$tmp/cert.pem
bench_own_config
for b in "$bin" $before; do
    for url in "$http_url" "$https_url"; do
        if ! "$b" health --endpoint "$url" >/dev/null; then
            echo "health: $b health failed against $url" >&2
            exit 0
        fi
    done
done

earlier=()
if [[ -n $before ]]; then
    earlier=(--command-name "before: zelkora-cli health (http)" "$before health --endpoint $http_url"
        --command-name "before: zelkora-cli health (https)" "$before health --endpoint $https_url")
fi
hyperfine --shell=none --warmup 5 --runs "${RUNS:-50}" --ignore-failure \
    --export-json "$tmp/results.json" \
    --command-name "zelkora-cli health (http)" "$bin health --endpoint $http_url" \
    --command-name "curl -s (http)" "curl -s $http_url/api/v1/health" \
    --command-name "zelkora-cli health (https)" "$bin health --endpoint $https_url" \
    --command-name "curl -s (https)" "curl -s --cacert $tmp/cert.pem $https_url/api/v1/health" \
    "${earlier[@]}" ||
    exit 0

"$python" - "$tmp/results.json" <<'PY' || true
import json, sys
results = {r["command"]: r["median"] for r in json.load(open(sys.argv[1]))["results"]}
print()
for scheme in ("http", "https"):
    cli = results[f"zelkora-cli health ({scheme})"]
    curl = results[f"curl -s ({scheme})"]
    print(f"{scheme:5}  median zelkora-cli {cli * 1000:7.2f} ms  curl {curl * 1000:7.2f} ms  "
          f"ratio {cli / curl:5.2f}")
    old = results.get(f"before: zelkora-cli health ({scheme})")
    if old is not None:
        print(f"{scheme:5}  median before      {old * 1000:7.2f} ms  curl {curl * 1000:7.2f} ms  "
              f"ratio {old / curl:5.2f}")
PY
exit 0
