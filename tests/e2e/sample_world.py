"""A small sample world for the fake orchestrator: three jobs with their versions, history and
executions on three nodes, metric snapshots, health, status and configuration.

`install(fake)` adds one route that answers every read-only GET below /api/v1 from this data,
and one that answers node deletions (without changing the world).
Lists are paged: `limit` items per page (all when 0 or absent) and a `next_token` naming the
next offset while more remain. Identifiers in paths are unescaped segment by segment, so a
job is found by its ID or by its name.
"""

import base64
import difflib
import json
import urllib.parse

NS = "default"
BOOT = "2025-03-01T08:00:00Z"
NOW = "2025-03-03T12:00:00Z"


def _state(state_type, message="", details=None):
    s = {"state_type": state_type}
    if message:
        s["message"] = message
    if details:
        s["details"] = details
    return s


def _rollout_status(started, completed, nodes):
    s = {"type": "rolling", "rollback_to_version": 0, "current_wave": 1, "total_waves": 1,
         "total_nodes": nodes, "updated_nodes": nodes, "failed_nodes": 0, "started_at": started}
    if completed:
        s["completed_at"] = completed
    return s


def _spec(name, type_, description, labels, config, selector, restart_policy="", rollout=None,
          timeouts=None, namespace=NS, priority=50, secret_providers=None, secrets=None):
    spec = {"name": name, "namespace": namespace, "type": type_, "priority": priority,
            "meta": {"owner": "platform-team"}, "labels": labels, "config": config,
            "selector": selector}
    if description:
        spec["description"] = description
    if rollout:
        spec["rollout"] = rollout
    if timeouts:
        spec["timeouts"] = timeouts
    if restart_policy:
        spec["restart_policy"] = restart_policy
    if secret_providers:
        spec["secret_providers"] = secret_providers
    if secrets:
        spec["secrets"] = secrets
    return spec


def _job(id_, spec, state, version, created, updated, message=""):
    return {"id": id_, "spec": spec,
            "status": {"state": _state(state, message), "version": version,
                       "revision": version + 1,
                       "rollout": _rollout_status(updated, updated, 2),
                       "created_at": created, "updated_at": updated}}


LOG_PIPELINE = {"input": {"type": "file", "paths": ["/var/log/app/*.log"]},
                "processors": [{"type": "filter", "expression": "level != 'debug'"}],
                "output": {"type": "http", "url": "https://logs.example.com/ingest"}}
SENSOR_PIPELINE = {"input": {"type": "mqtt", "topic": "sensors/#"},
                   "output": {"type": "s3", "bucket": "telemetry"}}

JOBS = [
    _job("j-1a2b3c4d-0000-4000-8000-000000000001",
         _spec("log-processor", "pipeline", "Ships application logs from the edge",
               {"env": "prod", "team": "platform"}, LOG_PIPELINE,
               {"match_labels": {"env": "prod"}}, "always",
               rollout={"strategy": "rolling", "max_parallel": 1},
               timeouts={"execution_timeout": 3600},
               secret_providers={
                   "vault": {"provider": "hashicorp_vault", "address": "https://vault.local:8200",
                             "auth": {"method": "approle", "role_id_env": "VAULT_ROLE_ID"}},
                   "aws": {"provider": "aws_secrets_manager", "region": "eu-central-1"}},
               secrets={
                   "ingest_token": {"from": "vault", "mount": "kv", "secret_path": "logs/ingest",
                                    "field": "token", "refresh": "15m0s"},
                   "s3_key": {"from": "aws", "secret_id": "edge/s3", "field": "key"}}),
         "running", 3, "2025-03-01T09:00:00Z", "2025-03-02T10:30:00Z"),
    _job("j-5e6f7a8b-0000-4000-8000-000000000002",
         _spec("sensor-ingest", "pipeline", "Collects sensor readings",
               {"env": "staging"}, SENSOR_PIPELINE, {"match_expressions": ["gpu"]}, "on-failure",
               rollout={"strategy": "rolling", "max_parallel": 1,
                        "health_check": {"deadline": "5m0s", "max_error_rate": 0.05}}),
         "degraded", 1, "2025-03-02T08:15:00Z", "2025-03-02T08:20:00Z",
         "1 of 2 executions failed"),
    _job("j-9c0d1e2f-0000-4000-8000-000000000003",
         _spec("disk-report", "query", "", {"env": "prod"},
               {"query": "SELECT * FROM disks"},
               {"match_ids": ["n-a1b2c3d4-0000-4000-8000-00000000000a"]},
               namespace="ops", priority=10),
         "completed", 1, "2025-03-01T12:00:00Z", "2025-03-01T12:05:00Z"),
]

JOBS[1]["status"]["rollout"] = {
    "type": "rolling", "rollback_to_version": 0, "current_wave": 1, "total_waves": 2,
    "total_nodes": 2, "updated_nodes": 1, "failed_nodes": 1, "started_at": "2025-03-02T08:16:00Z"}


def _versions(job):
    """Every stored version of a job; the latest is the job itself."""
    out = []
    for v in range(1, job["status"]["version"] + 1):
        spec = json.loads(json.dumps(job["spec"]))
        if v < job["status"]["version"] and job["spec"]["type"] == "pipeline":
            spec["config"]["output"] = dict(spec["config"]["output"], batch_size=100 * v)
        status = json.loads(json.dumps(job["status"]))
        status["version"] = v
        if v < job["status"]["version"]:
            status["state"] = _state("stopped", "superseded by a newer version")
        out.append({"id": job["id"], "spec": spec, "status": status, "version": v})
    return out


VERSIONS = {j["id"]: _versions(j) for j in JOBS}


def _node(id_, name, os_, arch, state, labels, usage, identity=None, message=""):
    status = {"connection_state": state, "revision": 4, "scheduling": "eligible",
              "last_heartbeat": "2025-03-03T11:59:50Z", "connected_since": BOOT,
              "created_at": "2025-02-20T10:00:00Z", "updated_at": "2025-03-03T11:59:50Z",
              "resource_usage": usage}
    if message:
        status["message"] = message
    if state != "connected":
        status["disconnected_since"] = "2025-03-03T06:00:00Z"
        status["scheduling"] = "drained"
    node = {"id": id_,
            "spec": {"name": name, "hostname": f"{name}.edge.example.com", "os": os_,
                     "arch": arch, "hardware_fingerprint": f"hw-{id_[2:10]}",
                     "capabilities": {"inputs": ["file", "mqtt"], "outputs": ["http", "s3"],
                                      "processors": ["filter"], "runtimes": ["native"]},
                     "labels": labels, "agent_version": "1.4.2"},
            "status": status}
    if identity:
        node["identity"] = identity
    return node


def _usage(cpu, mem_used, mem_cap, disk_used, disk_cap):
    return {"cpu_percent": cpu, "memory_used_bytes": mem_used, "memory_capacity_bytes": mem_cap,
            "memory_percent": round(100.0 * mem_used / mem_cap, 1),
            "disk_used_bytes": disk_used, "disk_capacity_bytes": disk_cap,
            "disk_percent": round(100.0 * disk_used / disk_cap, 1)}


GIB = 1024 ** 3
NODES = [
    _node("n-a1b2c3d4-0000-4000-8000-00000000000a", "edge-berlin-1", "linux", "amd64",
          "connected", {"env": "prod", "region": "eu-central"},
          _usage(23.5, 3 * GIB, 8 * GIB, 40 * GIB, 128 * GIB),
          identity={"public_key": base64.b64encode(bytes(range(32))).decode(),
                    "public_key_fingerprint": "SHA256:q1w2e3r4t5y6",
                    "enrollment_source_type": "bootstrap_token",
                    "enrollment_source_id": "bt-0001",
                    "enrollment_claims": {"token_id": "bt-0001"},
                    "enrolled_at": "2025-02-20T10:00:00Z", "enrolled_by": "admin@example.com",
                    "status": "active"}),
    _node("n-e5f6a7b8-0000-4000-8000-00000000000b", "edge-lyon-1", "linux", "arm64",
          "connected", {"env": "prod", "region": "eu-west", "gpu": "true"},
          _usage(61.0, 6 * GIB, 16 * GIB, 90 * GIB, 256 * GIB)),
    _node("n-c9d0e1f2-0000-4000-8000-00000000000c", "edge-oslo-1", "linux", "arm64",
          "disconnected", {"env": "staging", "region": "eu-north"},
          _usage(0.0, 1 * GIB, 4 * GIB, 10 * GIB, 64 * GIB), message="heartbeat missed"),
    # Registered but never reported anything: no system facts, labels or heartbeat.
    {"id": "n-0b0b0b0b-0000-4000-8000-00000000000d", "spec": {"name": "edge-bare-1"},
     "status": {"connection_state": "lost", "revision": 1,
                "created_at": "2025-03-01T07:00:00Z", "updated_at": "2025-03-01T07:00:00Z"}},
]

# Soft-deleted nodes: listed only when asked for by connection state.
DELETED_NODES = [
    _node("n-dddddddd-0000-4000-8000-00000000000e", "edge-old-1", "linux", "amd64", "deleted",
          {"env": "prod"}, _usage(0.0, 0, 4 * GIB, 0, 64 * GIB),
          message="deleted: Hardware decommissioned"),
]


def _execution(n, job, node, observed, desired="running", message="", details=None,
               state_details=None):
    ex = {"id": f"e-{n:08x}-0000-4000-8000-0000000000{n:02x}",
          "namespace": job["spec"]["namespace"],
          "eval_id": f"ev-{n:04d}", "node_id": node["id"], "job_id": job["id"],
          "job_version": job["status"]["version"], "job_type": job["spec"]["type"],
          "job_spec": job["spec"],
          "status": {"desired_state": _state(desired),
                     "observed_state": _state(observed, message, state_details),
                     "next_execution_id": "", "previous_execution_id": "", "revision": 2,
                     "created_at": job["status"]["updated_at"], "updated_at": NOW}}
    if details:
        ex["status"]["details"] = details
    if observed == "running":
        ex["status"]["stable_at"] = job["status"]["updated_at"]
    return ex


# What the orchestrator records about a failed execution: the error, the node's health probes
# and the health of the job's secrets.
FAILED_DETAILS = {
    "is_error": "true", "error_code": "EXECUTION_FAILED",
    "translated_error": "The MQTT broker refused the connection",
    "error": "input mqtt: connection refused", "message": "Input failed to start",
    "hint": "Check that the broker at mqtt://broker.local:1883 is reachable from the node",
    "component": "mqtt", "stage": "input", "pipeline_id": "j-5e6f7a8b-0000-4000-8000-000000000002",
    "failure_type": "startup",
    "raw_error": "dial tcp 10.0.0.7:1883: connect: connection refused",
    "health_broker_reachable": "false", "health_disk_free": "81%",
    "health_secret_mqtt_password": "refresh-failing",
    "secret_mqtt_password_status": "refresh-failing",
    "secret_mqtt_password_consecutive_failures": "4",
    "secret_mqtt_password_last_error": 'vault: permission denied on "kv/mqtt"',
    "secret_mqtt_password_last_refresh": "2025-03-03T10:00:00Z",
    "secret_mqtt_password_next_refresh": "2025-03-03T12:05:00Z",
    "secret_s3_key_status": "healthy",
    "secret_s3_key_last_refresh": "2025-03-03T11:30:00Z",
    "secret_s3_key_value_hash": "sha256:9f2c41",
}


EXECUTIONS = [
    _execution(1, JOBS[0], NODES[0], "running"),
    _execution(2, JOBS[0], NODES[1], "running"),
    _execution(3, JOBS[1], NODES[1], "running",
               state_details={"pid": "4711", "restarts": "0", "runtime": "native"}),
    _execution(4, JOBS[1], NODES[2], "failed", "stopped", "input mqtt: connection refused",
               details=FAILED_DETAILS),
    _execution(5, JOBS[2], NODES[0], "completed", "stopped"),
]


def _event(seq, job, message, ts, execution=None, details=None):
    e = {"seq_num": seq, "job_id": job["id"], "job_version": job["status"]["version"],
         "timestamp": ts, "message": message}
    if execution:
        e["execution_id"] = execution["id"]
    if details:
        e["details"] = details
    return e


def _history():
    out = {}
    for job in JOBS:
        evs = [_event(1, job, "Job submitted", job["status"]["created_at"],
                      details={"event_type": "job_submitted"})]
        for ex in (e for e in EXECUTIONS if e["job_id"] == job["id"]):
            st = ex["status"]["observed_state"]
            evs.append(_event(len(evs) + 1, job, "Execution created", ex["status"]["created_at"],
                              ex, {"event_type": "execution_created", "node_id": ex["node_id"]}))
            evs.append(_event(len(evs) + 1, job, f"Execution {st['state_type']}", NOW, ex,
                              {"event_type": "execution_state_changed",
                               "state": st["state_type"]}))
        evs.append(_event(len(evs) + 1, job, f"Job {job['status']['state']['state_type']}",
                          job["status"]["updated_at"], details={"event_type": "job_state_changed"}))
        out[job["id"]] = sorted(evs, key=lambda e: e["seq_num"], reverse=True)
    return out


HISTORY = _history()


def _histogram(count, total, bounds, buckets):
    return {"count": count, "sum": total, "bounds": bounds, "bucket_counts": buckets}


def _pipeline_sample(ex, ts, n):
    return {"timestamp": ts, "pipeline_id": ex["job_id"], "execution_id": ex["id"],
            "orchestration_errors": 0,
            "readiness": _histogram(4, 0.9, [0.1, 0.5, 1], [2, 2, 0]),
            "bytes_input": 1_000_000 * n, "bytes_output": 900_000 * n,
            "components": [
                {"path": "input", "stage": "input", "component_name": "file", "received": 500 * n,
                 "sent": 500 * n, "latency": _histogram(500 * n, 1.25 * n, [0.001, 0.01, 0.1],
                                                        [400 * n, 90 * n, 10 * n])},
                {"path": "output", "stage": "output", "component_name": "http",
                 "received": 480 * n, "sent": 478 * n, "errors": 2}]}


def _resource_sample(node, ts, shift):
    u = node["status"]["resource_usage"]
    return {"timestamp": ts, "cpu_percent": round(u["cpu_percent"] + shift, 1),
            "memory_used_bytes": u["memory_used_bytes"],
            "memory_capacity_bytes": u["memory_capacity_bytes"],
            "memory_percent": u["memory_percent"], "disk_used_bytes": u["disk_used_bytes"],
            "disk_capacity_bytes": u["disk_capacity_bytes"], "disk_percent": u["disk_percent"],
            "process_usage": {"cpu_utilization": 2.5, "memory_used_bytes": 120 * 1024 ** 2}}


SAMPLE_TIMES = ["2025-03-03T11:59:00Z", "2025-03-03T11:59:30Z", "2025-03-03T12:00:00Z"]


def _pipeline_metrics(node):
    out = {}
    for ex in EXECUTIONS:
        running = ex["status"]["observed_state"]["state_type"] == "running"
        if ex["node_id"] == node["id"] and running:
            out[ex["job_id"]] = [_pipeline_sample(ex, ts, i + 1)
                                 for i, ts in enumerate(SAMPLE_TIMES)]
    return out


STATUS = {
    "identity": {"name": "sample-orchestrator", "node_id": "orchestrator-1",
                 "network_id": "net-sample", "organization_id": "org-sample"},
    "runtime": {"version": "0.9.0-sample",
                "build": {"commit": "0123abc", "date": "2025-02-28T00:00:00Z",
                          "go_version": "go1.22.1", "platform": "linux/amd64"},
                "status": "healthy", "start_time": BOOT, "uptime_seconds": 187200},
    "resources": {"cpu_percent": 4.2, "memory_percent": 12.5, "disk_percent": 33.0,
                  "goroutines": 142},
    "nodes": {"total": len(NODES),
              "by_connection": {"connected": 2, "disconnected": 1, "lost": 1},
              "latest_join_time": "2025-02-20T10:00:00Z"},
    "jobs": {"total": len(JOBS),
             "by_state": {"running": 1, "degraded": 1, "completed": 1},
             "latest_created_at": "2025-03-02T08:15:00Z"},
    "executions": {"total": len(EXECUTIONS),
                   "by_state": {"running": 3, "failed": 1, "completed": 1}},
    "evaluations": {"ready": 0, "inflight": 1, "pending": 0, "waiting": 2},
    "store": {"db_size_bytes": 4 * 1024 ** 2,
              "entities": {"jobs": len(JOBS), "nodes": len(NODES), "executions": len(EXECUTIONS)}},
    "connection": {"url": "nats://127.0.0.1:4222",
                   "health": {"state": "connected", "start_time": BOOT, "connected_since": BOOT,
                              "last_heartbeat": "2025-03-03T11:59:55Z",
                              "last_update": "2025-03-03T11:59:55Z"}},
    "collected_at": NOW,
}

CONFIG = {"server": {"address": "127.0.0.1", "port": 9010, "tls": {"enabled": False}},
          "scheduler": {"workers": 4, "evaluation_interval": "5s"},
          "store": {"path": "/var/lib/orchestrator", "retention": "168h"},
          "log": {"level": "info", "format": "json"}}

CONFIG_SOURCES = [
    {"key": "log.format", "value": "json", "source": "default"},
    {"key": "log.level", "value": "info", "source": "file:/etc/orchestrator/config.yaml"},
    {"key": "scheduler.workers", "value": "4", "source": "env:ORCHESTRATOR_SCHEDULER_WORKERS"},
    {"key": "server.port", "value": "9010", "source": "default"},
]


# --- Answers ----------------------------------------------------------------------------------

def _error(status, code, message, hint=""):
    body = {"code": code, "message": message, "component": "sample", "httpStatus": status}
    if hint:
        body["hint"] = hint
    return status, body


def _not_found(kind, ident):
    return _error(404, "NOT_FOUND", f"{kind} not found: {ident}")


def _query(rec):
    return rec.params()


def _one(q, key, default=""):
    return q.get(key, [default])[0]


def _int(q, key):
    try:
        return int(_one(q, key, "0") or 0)
    except ValueError:
        return 0


def _page(items, q):
    """One page of `items` by limit and next_token (an offset)."""
    start = _int(q, "next_token")
    limit = _int(q, "limit")
    end = len(items) if limit <= 0 else start + limit
    page = {"items": items[start:end]}
    if end < len(items):
        page["next_token"] = str(end)
    return 200, page


def _matches_prefix(q, *texts):
    prefix = _one(q, "prefix")
    return not prefix or any(t.startswith(prefix) for t in texts)


def _labels_match(q, labels):
    for expr in q.get("labels", []):
        key, _, value = expr.partition("=")
        if value and labels.get(key.strip()) != value.strip():
            return False
        if not value and key.strip() not in labels:
            return False
    return True


def _find_job(ident, q):
    ns = _one(q, "namespace")
    for j in JOBS:
        if ident in (j["id"], j["spec"]["name"]) and (not ns or j["spec"]["namespace"] == ns):
            return j
    return None


def _find_node(ident):
    for n in NODES + DELETED_NODES:
        if ident in (n["id"], n["spec"]["name"]):
            return n
    return None


def _list_jobs(q):
    ns, types, states = _one(q, "namespace"), q.get("types"), q.get("states")
    items = [j for j in JOBS
             if (not ns or j["spec"]["namespace"] == ns)
             and (not types or j["spec"]["type"] in types)
             and (not states or j["status"]["state"]["state_type"] in states)
             and _matches_prefix(q, j["id"], j["spec"]["name"])
             and _labels_match(q, j["spec"]["labels"])]
    return _page(items, q)


def _filter_executions(q, executions):
    states, desired, nodes = q.get("states"), q.get("desired_states"), q.get("node_ids")
    version, job_id, ns = _int(q, "job_version"), _one(q, "job_id"), _one(q, "namespace")
    return [e for e in executions
            if (not states or e["status"]["observed_state"]["state_type"] in states)
            and (not desired or e["status"]["desired_state"]["state_type"] in desired)
            and (not nodes or e["node_id"] in nodes)
            and (not version or e["job_version"] == version)
            and (not job_id or e["job_id"] == job_id)
            and (not ns or e["namespace"] == ns)
            and _matches_prefix(q, e["id"])]


def _node_stats(q):
    states = q.get("connection_states")
    nodes = [n for n in NODES if (not states or n["status"]["connection_state"] in states)
             and _labels_match(q, n["spec"].get("labels", {}))]
    by = lambda f: {k: sum(1 for n in nodes if f(n) == k) for k in sorted({f(n) for n in nodes})}
    usages = [n["status"]["resource_usage"] for n in nodes
              if n["status"]["connection_state"] == "connected"]

    def spread(key):
        vals = [u[key] for u in usages] or [0.0]
        return {"avg_percent": round(sum(vals) / len(vals), 2), "max_percent": max(vals),
                "min_percent": min(vals)}

    def bytes_stats(kind):
        return {"used_bytes": sum(u[f"{kind}_used_bytes"] for u in usages),
                "capacity_bytes": sum(u[f"{kind}_capacity_bytes"] for u in usages),
                **spread(f"{kind}_percent")}

    return 200, {"total_nodes": len(nodes),
                 "nodes_by_connection_state": by(lambda n: n["status"]["connection_state"]),
                 "nodes_by_os": by(lambda n: n["spec"].get("os", "unknown")),
                 "nodes_by_arch": by(lambda n: n["spec"].get("arch", "unknown")),
                 "resource_stats": {"cpu": spread("cpu_percent"), "memory": bytes_stats("memory"),
                                    "disk": bytes_stats("disk")}}


def _versions_diff(job, q):
    versions = VERSIONS[job["id"]]
    frm, to = _int(q, "from"), _int(q, "to") or len(versions)
    if not 1 <= frm <= len(versions) or not 1 <= to <= len(versions):
        return _error(404, "NOT_FOUND", f"job version not found: {job['id']}")
    a = json.dumps(versions[frm - 1]["spec"], indent=2).splitlines(keepends=True)
    b = json.dumps(versions[to - 1]["spec"], indent=2).splitlines(keepends=True)
    diff = "".join(difflib.unified_diff(a, b, f"version {frm}", f"version {to}"))
    return 200, {"job_id": job["id"], "from_version": frm, "to_version": to, "diff": diff}


def _job_routes(seg, q):
    job = _find_job(seg[0], q)
    if job is None:
        return _not_found("job", seg[0])
    rest = seg[1:]
    if not rest:
        return 200, {"job": job}
    if rest == ["versions"]:
        return _page(list(reversed(VERSIONS[job["id"]])), q)
    if rest == ["versions", "diff"]:
        return _versions_diff(job, q)
    if len(rest) == 2 and rest[0] == "versions":
        versions = VERSIONS[job["id"]]
        if rest[1].isdigit() and 1 <= int(rest[1]) <= len(versions):
            return 200, {"version": versions[int(rest[1]) - 1]}
        return _error(404, "NOT_FOUND", f"job version not found: {job['id']} v{rest[1]}")
    if rest == ["history"]:
        events = HISTORY[job["id"]]
        kind, ex = _one(q, "event_type"), _one(q, "execution_id")
        events = [e for e in events if (not kind or e.get("details", {}).get("event_type") == kind)
                  and (not ex or e.get("execution_id") == ex)]
        return _page(events, q)
    if rest == ["executions"]:
        return _page(_filter_executions(
            q, [e for e in EXECUTIONS if e["job_id"] == job["id"]]), q)
    return None


def _execution_routes(seg, q):
    ex = next((e for e in EXECUTIONS if e["id"] == seg[0]), None)
    if ex is None:
        return _not_found("execution", seg[0])
    if len(seg) == 1:
        return 200, {"execution": ex}
    if seg[1:] == ["history"]:
        return _page([e for events in HISTORY.values() for e in events
                      if e.get("execution_id") == ex["id"]], q)
    return None


def _node_routes(seg, q):
    if seg == ["-", "stats"]:
        return _node_stats(q)
    node = _find_node(seg[0])
    if node is None:
        return _error(404, "NODE_NOT_FOUND", f"node not found: {seg[0]}")
    rest = seg[1:]
    state = node["status"]["connection_state"]
    if not rest:
        return 200, {"node": node}
    if rest == ["executions"]:
        return _page(_filter_executions(
            q, [e for e in EXECUTIONS if e["node_id"] == node["id"]]), q)
    if rest == ["pipelines", "-", "metrics"]:
        return 200, {"connection_state": state, "pipelines": _pipeline_metrics(node)}
    if len(rest) == 3 and rest[0] == "pipelines" and rest[2] == "metrics":
        samples = _pipeline_metrics(node).get(rest[1])
        if samples is None:
            return _error(404, "PIPELINE_NOT_FOUND", f"pipeline not found: {rest[1]}")
        return 200, {"connection_state": state, "pipeline_id": rest[1], "samples": samples}
    if rest == ["resource", "metrics"]:
        reported = "resource_usage" in node["status"]
        return 200, {"connection_state": state,
                     "samples": [_resource_sample(node, ts, i * 1.5)
                                 for i, ts in enumerate(SAMPLE_TIMES) if reported]}
    return None


def answer(rec):
    """The answer to one GET below /api/v1: (status, body)."""
    seg = rec.segments()[2:]  # below "api", "v1"
    q = _query(rec)
    fixed = {("health",): lambda: (200, {"status": "healthy", "timestamp": NOW}),
             ("status",): lambda: (200, STATUS),
             ("configs",): lambda: (200, CONFIG),
             ("configs", "explain"): lambda: (200, {"sources": CONFIG_SOURCES}),
             ("jobs",): lambda: _list_jobs(q),
             ("executions",): lambda: _page(_filter_executions(q, EXECUTIONS), q),
             ("nodes",): lambda: _page(
                 [n for n in NODES + DELETED_NODES
                  if (n["status"]["connection_state"] in q.get("connection_states", [])
                      or (not q.get("connection_states") and n not in DELETED_NODES))
                  and _matches_prefix(q, n["id"], n["spec"]["name"])
                  and _labels_match(q, n["spec"].get("labels", {}))], q)}
    if tuple(seg) in fixed:
        return fixed[tuple(seg)]()
    groups = {"jobs": _job_routes, "executions": _execution_routes, "nodes": _node_routes}
    result = None
    if len(seg) >= 2 and seg[0] in groups:
        result = groups[seg[0]](seg[1:], q)
    if result is None:
        path = urllib.parse.unquote(rec.path)
        return _error(404, "NOT_FOUND", f"no sample answer for GET {path}")
    return result


def delete_node(rec):
    """DELETE /api/v1/nodes/{id}: a soft delete; the world itself stays as it is."""
    ident = rec.segments()[3]
    node = _find_node(ident)
    if node is None:
        return _error(404, "NODE_NOT_FOUND", f"node not found: {ident}")
    force = bool(json.loads(rec.body or b"{}").get("force"))
    if node["status"]["connection_state"] == "connected" and not force:
        return _error(409, "CONFLICT", f"node is connected: {ident}",
                      "Use --force to delete a connected node")
    return 200, {"node_id": node["id"], "message": f"node {node['spec']['name']} marked deleted"}


def change_job(rec):
    """The job changes (stop, delete, rerun, rollback, pause and resume of a rollout): answered
    as the orchestrator would; the world itself stays as it is."""
    seg = rec.segments()[3:]  # below "api", "v1", "jobs"
    body = json.loads(rec.body or b"{}")
    job = _find_job(seg[0], {"namespace": [body.get("namespace", "")]})
    if job is None:
        return _not_found("job", seg[0])
    action = (rec.method, tuple(seg[1:]))
    version = job["status"]["version"]
    if action == ("PUT", ("rerun",)):
        return 200, {"job_id": job["id"], "version": version + 1, "warnings": None}
    if action == ("POST", ("rollback",)):
        target = body.get("version") or version - 1
        if not 1 <= target < version:
            return _error(400, "BAD_REQUEST", f"no version {target} to roll back to",
                          f"Choose a version from 1 to {version - 1}")
        return 200, {"job_id": job["id"], "rollback_to_version": version,
                     "to_version": version + 1, "target_spec": target,
                     "warnings": [f"version {target} was superseded; its executions restart"]}
    if action in (("POST", ("stop",)), ("DELETE", ()), ("POST", ("rollout", "pause")),
                  ("POST", ("rollout", "resume"))):
        return 200, {"job_id": job["id"]}
    return _error(404, "NOT_FOUND", f"no sample answer for {rec.method} {rec.path}")


# Live samples that the metric streams send after their history, one per second.
LIVE_SAMPLES = 600


def _live_time(i):
    """The i-th second after the last of SAMPLE_TIMES."""
    return f"2025-03-03T12:{i // 60:02d}:{i % 60:02d}Z"


def _stream(history, samples):
    pieces = [f"event: history\ndata: {json.dumps(history)}\n\n"]
    pieces += [(1, f"event: sample\ndata: {json.dumps(s)}\n\n") for s in samples]
    return pieces


def _install_metric_streams(fake):
    """Per node: a stream per running pipeline and one of resource metrics, each a history of
    SAMPLE_TIMES and then a sample per second."""
    live = range(1, LIVE_SAMPLES + 1)
    for node in NODES:
        base = f"/api/v1/nodes/{node['id']}"
        state = node["status"]["connection_state"]
        for pid, samples in _pipeline_metrics(node).items():
            ex = next(e for e in EXECUTIONS if e["id"] == samples[0]["execution_id"])
            history = {"connection_state": state, "pipeline_id": pid, "samples": samples}
            fake.sse("GET", f"{base}/pipelines/{pid}/metrics/stream", _stream(
                history, [_pipeline_sample(ex, _live_time(i), 3 + i % 3) for i in live]))
        if "resource_usage" in node["status"]:
            history = {"connection_state": state,
                       "samples": [_resource_sample(node, ts, i * 1.5)
                                   for i, ts in enumerate(SAMPLE_TIMES)]}
            fake.sse("GET", f"{base}/resource/metrics/stream", _stream(
                history, [_resource_sample(node, _live_time(i), (i % 5) * 0.5) for i in live]))


def install(fake):
    _install_metric_streams(fake)
    fake.route("GET", r"/api/v1(/.*)?", body=answer, regex=True)
    for method in ("POST", "PUT", "DELETE"):
        fake.route(method, r"/api/v1/jobs/[^/]+(/.*)?", body=change_job, regex=True)
    fake.route("DELETE", r"/api/v1/nodes/[^/]+", body=delete_node, regex=True)
