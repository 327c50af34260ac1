#!/usr/bin/env bash
# Times large list pages end to end: a local fake orchestrator serves pre-encoded pages, and
# hyperfine runs the CLI's listing of each beside `curl -s URL | jq` on the same page (`jq .`
# unless the row names its own filter, or "-" for the transfer alone: `curl -s URL > /dev/null`).
# A second binary, when given, runs every listing too, in the same hyperfine run (a side-by-side
# of two builds), and the table, CSV, JSON and YAML outputs of both are compared by md5.
# Reports the medians, the ratio of each listing to its reference (and to the second binary),
# and the peak resident memory of each command (`/usr/bin/time -f %M`; for the pipeline, its
# largest process) against the page size.
# The pages: 10,000 items in the sample world's shape (jobs, executions, nodes); 10,000 and
# 100,000 jobs with every optional part a pipeline job has (labels, a configuration of nested
# maps, a selector, time-outs, a restart policy; paths below /full and /full-big); 100,001 empty
# objects as the versions of one job (the cost per record); a million small jobs and executions
# (below /million, the memory per item); 100,000 executions with a small configuration each,
# as they are and with 1e-400 in one configuration value, which the straight reader leaves to
# the tree (below /plain and /tiny: a listing holds one item at a time either way); 100,000
# compact jobs (about 22 MiB) as they are and with one bad escape near the end (below /accepted
# and /refused: the peak memory of the refused listing, which fails, beside the accepted one).
# It only reports: a missing binary or tool, or a failed run, never fails the caller.
#
#   bench/list_page.sh [path/to/zelkora-cli [path/to/other/zelkora-cli]]
#                                                  (default: build/bin/zelkora-cli)
#   RUNS=20 ITEMS=10000 BIG=100000 MILLION=1000000 bench/list_page.sh
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/bench/local_server.sh"
bin=${1:-$root/build/bin/zelkora-cli}
other=${2:-}
items=${ITEMS:-10000}
big=${BIG:-100000}
million=${MILLION:-1000000}

# The rows: a name, the page's path on the fake (a first segment other than /api is the prefix
# of the endpoint the CLI is given), the CLI's words and, optionally, the jq words of its
# reference. Each path and jq filter is timed once as `curl -s URL | jq ...`, the reference of
# its rows.
tsv='.items[] | [.id, .spec.name, .spec.type, .status.state.current, .status.version] | @tsv'
rows=(
    "job list (table)|/api/v1/jobs|job list --limit $items|-r '$tsv'"
    "job list (json)|/api/v1/jobs|job list --limit $items -f json|-c .items"
    "job list (json), against the transfer alone|/api/v1/jobs|job list --limit $items -f json|-"
    "job list (yaml)|/api/v1/jobs|job list --limit $items -f yaml|-c .items"
    "job list (csv)|/api/v1/jobs|job list --limit $items -f csv|-r '$tsv'"
    "execution list (table)|/api/v1/executions|execution list --limit $items"
    "execution list (json)|/api/v1/executions|execution list --limit $items -f json"
    "node list (table)|/api/v1/nodes|node list --limit $items"
    "node list (json)|/api/v1/nodes|node list --limit $items -f json"
    "job versions, 100,001 empty (json)|/api/v1/jobs/j-many/versions|job versions j-many -f json|-c .items"
    "full jobs (json)|/full/api/v1/jobs|job list --limit $items -f json|-c .items"
    "full jobs (json), against the transfer alone|/full/api/v1/jobs|job list --limit $items -f json|-"
    "full jobs (table)|/full/api/v1/jobs|job list --limit $items|-r '$tsv'"
    "full jobs, $big (json)|/full-big/api/v1/jobs|job list --limit $big -f json|-c .items"
    "full jobs, $big (json), against the transfer alone|/full-big/api/v1/jobs|job list --limit $big -f json|-"
    "full jobs, $big (table)|/full-big/api/v1/jobs|job list --limit $big|-r '$tsv'"
    "small jobs, $million (json)|/million/api/v1/jobs|job list --limit $million -f json|-"
    "small executions, $million (json)|/million/api/v1/jobs/j-many/executions|job executions j-many --limit $million -f json|-"
    "executions, $big (json)|/plain/api/v1/executions|execution list --limit $big -f json|-"
    "executions, $big, one 1e-400 (json)|/tiny/api/v1/executions|execution list --limit $big -f json|-"
)
# Every output of these listings is compared between the two binaries.
outputs=(
    "/api/v1/jobs|job list --limit $items"
    "/api/v1/executions|execution list --limit $items"
    "/api/v1/nodes|node list --limit $items"
    "/api/v1/jobs/j-many/versions|job versions j-many"
    "/full/api/v1/jobs|job list --limit $items"
    "/full-big/api/v1/jobs|job list --limit $big"
    "/million/api/v1/jobs|job list --limit $million"
    "/tiny/api/v1/executions|execution list --limit $big"
)

for b in "$bin" ${other:+"$other"}; do
    if [[ ! -x $b ]]; then
        echo "list_page: $b is not built (cmake --build build --target zelkora-cli)" >&2
        exit 0
    fi
done
bench_need list_page hyperfine curl jq /usr/bin/time "$python" || exit 0

bench_scratch

# The fake orchestrator with one page per path, encoded once. It ends by itself after the
# time limit, or when this script ends.
PYTHONPATH=$root/tests/e2e "$python" - "$tmp" "$items" "$big" "$million" <<'PY' &
import copy, json, sys, time
from fake_orchestrator import FakeOrchestrator, write_atomically
import sample_world

tmp, items, big, million = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])


def executions_page():
    out = []
    for n in range(items):
        e = copy.deepcopy(sample_world.EXECUTIONS[n % len(sample_world.EXECUTIONS)])
        e["id"] = f"e-{n:08x}-0000-4000-8000-{n:012x}"
        e["eval_id"] = f"ev-{n:06d}"
        out.append(e)
    return {"items": out, "next_token": str(items)}


def jobs_page():
    out = []
    for n in range(items):
        j = copy.deepcopy(sample_world.JOBS[n % len(sample_world.JOBS)])
        j["id"] = f"j-{n:08x}-0000-4000-8000-{n:012x}"
        j["spec"]["name"] = f"{j['spec']['name']}-{n:05d}"
        j["spec"]["labels"]["shard"] = str(n % 16)
        j["spec"]["timeouts"] = {"execution_timeout": 600 + n % 3600}
        # Times with fractions, as the orchestrator writes them.
        j["status"]["created_at"] = f"2025-03-01T09:{n // 60 % 60:02d}:{n % 60:02d}.{n:06d}Z"
        j["status"]["updated_at"] = f"2025-03-02T10:{n // 60 % 60:02d}:{n % 60:02d}.{n:09d}Z"
        out.append(j)
    return {"items": out, "next_token": str(items)}


def nodes_page():
    out = []
    for n in range(items):
        node = copy.deepcopy(sample_world.NODES[n % len(sample_world.NODES)])
        node["id"] = f"n-{n:08x}-0000-4000-8000-{n:012x}"
        node["spec"]["name"] = f"edge-{n:05d}"
        out.append(node)
    return {"items": out, "next_token": str(items)}


def empty_versions_page():
    return {"items": [{} for _ in range(100001)]}


def full_jobs_page(count):
    """Pipeline jobs with every optional part: labels, a configuration of nested maps, a
    selector, time-outs and a restart policy."""
    out = []
    for n in range(count):
        out.append({
            "id": f"j-{n:08x}-0000-4000-8000-{n:012x}",
            "spec": {
                "name": f"pipeline-{n:06d}", "namespace": f"team-{n % 7}", "type": "pipeline",
                "priority": 50, "labels": {"env": "prod" if n % 3 else "staging",
                                           "team": f"team-{n % 7}", "shard": str(n % 16)},
                "config": {"input": {"type": "file", "paths": [f"/var/log/app{n % 5}/*.log"],
                                     "options": {"follow": True, "encoding": "utf-8"}},
                           "processors": [{"type": "filter", "expression": "level != 'debug'"},
                                          {"type": "batch", "size": 100 + n % 900}],
                           "output": {"type": "http", "url": "https://logs.example.com/ingest",
                                      "headers": {"x-tenant": f"t{n % 11}"}}},
                "selector": {"match_labels": {"region": f"eu-{n % 3}", "tier": "edge"}},
                "timeouts": {"execution_timeout": 600 + n % 3600},
                "restart_policy": "always"},
            "status": {"state": {"state_type": "running"}, "version": 1 + n % 9,
                       "revision": 2 + n % 9,
                       "created_at": f"2025-03-01T09:{n // 60 % 60:02d}:{n % 60:02d}.{n % 1000000:06d}Z",
                       "updated_at": f"2025-03-02T10:{n // 60 % 60:02d}:{n % 60:02d}Z"}})
    return {"items": out, "next_token": str(count)}


def small_jobs_page():
    return {"items": [{"id": f"j-{n:08x}", "spec": {"name": f"s{n}"}} for n in range(million)]}


def small_executions_page():
    return {"items": [{"id": f"e-{n:08x}", "job_id": "j-many"} for n in range(million)]}


def configured_executions_page(tiny):
    out = [{"id": f"e-{n:08x}", "job_id": f"j-{n % 13:04x}",
            "job_spec": {"config": {"path": "/var/log/a.log", "batch": n % 7}},
            "status": {"observed_state": {"state_type": "running"}}} for n in range(big)]
    body = json.dumps({"items": out, "next_token": str(big)}).encode()
    if not tiny:
        return body
    # A number JSON can write that a double cannot hold, which json.dumps never writes.
    return body.replace(b'"batch": 0}', b'"batch": 1e-400}', 1)


def compact_jobs_page(refused):
    out = [{"id": f"j-{n:08x}-0000-4000-8000-{n:012x}",
            "spec": {"name": f"pipeline-{n:06d}", "namespace": f"team-{n % 7}", "type": "pipeline"},
            "status": {"state": {"state_type": "running"}, "version": 1 + n % 9,
                       "created_at": f"2025-03-01T09:{n // 60 % 60:02d}:{n % 60:02d}Z"}}
           for n in range(big)]
    body = json.dumps({"items": out, "next_token": str(big)}).encode()
    if not refused:
        return body
    # An escape JSON does not have, in the last member.
    return body.replace(f'"next_token": "{big}"'.encode(), b'"next_token": "\\q"')


PAGES = {
    "/api/v1/jobs/j-many/versions": empty_versions_page,
    "/api/v1/jobs": jobs_page,
    "/api/v1/executions": executions_page,
    "/api/v1/nodes": nodes_page,
    "/full/api/v1/jobs": lambda: full_jobs_page(items),
    "/full-big/api/v1/jobs": lambda: full_jobs_page(big),
    "/million/api/v1/jobs": small_jobs_page,
    "/million/api/v1/jobs/j-many/executions": small_executions_page,
}

fake = FakeOrchestrator()
for path, build in PAGES.items():
    fake.route("GET", path, body=json.dumps(build()).encode())
fake.route("GET", "/plain/api/v1/executions", body=configured_executions_page(False))
fake.route("GET", "/tiny/api/v1/executions", body=configured_executions_page(True))
fake.route("GET", "/accepted/api/v1/jobs", body=compact_jobs_page(False))
fake.route("GET", "/refused/api/v1/jobs", body=compact_jobs_page(True))
fake.start()
write_atomically(f"{tmp}/url", fake.url)
time.sleep(1800)
PY
server=$!

if ! bench_wait_for "$tmp/url" 3000; then
    echo "list_page: the local server did not start" >&2
    exit 0
fi
url=$(cat "$tmp/url")

bench_own_config

# name -> command line, in run order; each row refers to the reference of its path.
names=()
commands=()
refs=()
paths=()
declare -A refOf
for row in "${rows[@]}"; do
    IFS='|' read -r name path words jqwords <<<"$row"
    jqwords=${jqwords:-.}
    if [[ $jqwords == - ]]; then
        ref="curl -s > /dev/null ($path)"
        refCommand="curl -s $url$path > /dev/null"
    else
        ref="curl -s | jq $jqwords ($path)"
        refCommand="curl -s $url$path | jq $jqwords"
    fi
    if [[ -z ${refOf[$path $jqwords]+set} ]]; then
        refOf[$path $jqwords]=$ref
        names+=("$ref")
        commands+=("$refCommand")
        refs+=("")
        paths+=("$path")
    fi
    endpoint=$url${path%%/api/*}
    for b in "$bin" ${other:+"$other"}; do
        if ! $b $words --endpoint "$endpoint" >/dev/null 2>"$tmp/err"; then
            echo "list_page: $b $words failed: $(head -c 300 "$tmp/err")" >&2
            exit 0
        fi
    done
    names+=("$name")
    commands+=("$bin $words --endpoint $endpoint")
    refs+=("$ref")
    paths+=("$path")
    if [[ -n $other ]]; then
        names+=("$name [other]")
        commands+=("$other $words --endpoint $endpoint")
        refs+=("$ref")
        paths+=("$path")
    fi
done

# The outputs of both binaries, byte for byte: every listing in every format.
if [[ -n $other ]]; then
    same=0
    differ=0
    for row in "${outputs[@]}"; do
        IFS='|' read -r path words <<<"$row"
        endpoint=$url${path%%/api/*}
        for format in table csv json yaml; do
            a=$($bin $words -f "$format" --endpoint "$endpoint" 2>&1 | md5sum | cut -d' ' -f1)
            b=$($other $words -f "$format" --endpoint "$endpoint" 2>&1 | md5sum | cut -d' ' -f1)
            if [[ $a == "$b" ]]; then
                same=$((same + 1))
            else
                differ=$((differ + 1))
                echo "list_page: outputs differ: $words -f $format ($path): $a / $b"
            fi
        done
    done
    echo "list_page: $same outputs identical between the two binaries, $differ different"
fi

args=()
for i in "${!names[@]}"; do
    args+=(--command-name "${names[$i]}" "${commands[$i]}")
done
hyperfine --warmup 2 --runs "${RUNS:-10}" --ignore-failure --export-json "$tmp/results.json" \
    "${args[@]}" || exit 0

# Peak resident memory, one run each.
: >"$tmp/rss"
for i in "${!names[@]}"; do
    /usr/bin/time -f %M -o "$tmp/one" bash -c "${commands[$i]} >/dev/null" 2>/dev/null
    size=$(curl -s "$url${paths[$i]}" | wc -c)
    printf '%s\t%s\t%s\t%s\n' "${names[$i]}" "$(tail -n 1 "$tmp/one")" "${refs[$i]}" "$size" \
        >>"$tmp/rss"
done

"$python" - "$tmp/results.json" "$tmp/rss" <<'PY' || true
import json, sys
medians = {r["command"]: r["median"] for r in json.load(open(sys.argv[1]))["results"]}
print()
for line in open(sys.argv[2]):
    name, rss, ref, size = line.rstrip("\n").split("\t")
    text = (f"{name:44} median {medians[name] * 1000:8.1f} ms  peak RSS {int(rss) / 1024:7.1f} MiB"
            f" ({int(rss) * 1024 / int(size):5.1f}x page)")
    if ref:
        against = "curl | jq" if "| jq" in ref else "curl > /dev/null"
        text += f"  ratio to {against} {medians[name] / medians[ref]:5.2f}"
    if name.endswith(" [other]") and name[:-8] in medians:
        text += f"  first binary / this {medians[name[:-8]] / medians[name]:5.2f}"
    print(text)
PY
echo
# The page refused near its end beside the same page accepted: the peak memory of each listing.
for b in "$bin" ${other:+"$other"}; do
    for page in accepted refused; do
        /usr/bin/time -f %M -o "$tmp/one" $b job list --limit "$big" -f json \
            --endpoint "$url/$page" >/dev/null 2>"$tmp/err"
        status=$?
        [[ $page == refused && $status -eq 0 ]] && echo "list_page: $b accepted the refused page" >&2
        [[ $page == accepted && $status -ne 0 ]] && echo "list_page: $b refused the page" >&2
        size=$(curl -s "$url/$page/api/v1/jobs" | wc -c)
        name="compact jobs, $big, $page (json)"
        [[ $b == "$bin" ]] || name="$name [other]"
        awk -v name="$name" -v size="$size" '{ printf "%-44s peak RSS %7.1f MiB (%5.1fx page)\n",
            name, $1 / 1024, $1 * 1024 / size }' <(tail -n 1 "$tmp/one")
    done
done

exit 0
