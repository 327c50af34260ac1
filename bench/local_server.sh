# shellcheck shell=bash
# Set-up shared by the bench scripts that time the CLI against a local server. Sourced by
# them, never run: it defines functions and sets `python`; `tmp` and `server` are the
# caller's.

# shellcheck disable=SC2034  # the callers run it
python=/usr/bin/python3

# bench_need NAME TOOL...: true when every tool is found, else says (as NAME) which is not.
bench_need() {
    local name=$1 tool
    shift
    for tool in "$@"; do
        if ! command -v "$tool" >/dev/null; then
            echo "$name: $tool is not installed" >&2
            return 1
        fi
    done
}

# bench_scratch: a scratch folder in `tmp`, removed on exit with the server whose pid the
# caller puts in `server`.
bench_scratch() {
    tmp=$(mktemp -d)
    server=
    trap bench_cleanup EXIT
}
bench_cleanup() {
    [[ -n $server ]] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
    rm -rf "$tmp"
}

# bench_wait_for FILE [TRIES]: true once the server has written FILE, polled every 0.1 s
# (100 times by default).
bench_wait_for() {
    local file=$1 tries=${2:-100}
    for _ in $(seq "$tries"); do
        [[ -s $file ]] && return 0
        sleep 0.1
    done
    [[ -s $file ]]
}

# bench_own_config: a configuration folder in `tmp`, and no other ZELKORA_CLI_ variable from
# the caller's environment.
bench_own_config() {
    export ZELKORA_CLI_CONFIG_DIR=$tmp/config
    for v in $(env | sed -n 's/^\(ZELKORA_CLI_[A-Z_]*\)=.*/\1/p'); do
        [[ $v == ZELKORA_CLI_CONFIG_DIR ]] || unset "$v"
    done
}
