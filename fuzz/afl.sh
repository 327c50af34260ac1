#!/usr/bin/env bash
# Builds the fuzz targets for afl-fuzz in build-fuzz-afl and runs each for SECONDS seconds
# (5 s per-input time-out, 512 MB memory limit), JOBS at a time, starting from the seed
# corpus. Prints per target the executions, the queue size and the crashes and hangs found;
# fails when any target found one. The queues are left in OUT/<target>/default/queue.
#
#   fuzz/afl.sh SECONDS JOBS OUT [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=$1 jobs=$2 out=$3
shift 3
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=(duration selector endpoint jobfile answers document sse logframe pemkey profile)
fi

cmake -S . -B build-fuzz-afl -G Ninja -DCMAKE_BUILD_TYPE=Release -DZELKORA_TESTS=OFF \
  -DZELKORA_FUZZ=ON -DZELKORA_FUZZ_AFL=ON >/dev/null
if ! cmake --build build-fuzz-afl --target "${targets[@]/#/fuzz_}" >build-fuzz-afl/build.log 2>&1; then
  tail -40 build-fuzz-afl/build.log >&2
  exit 1
fi

export AFL_NO_UI=1 AFL_SKIP_CPUFREQ=1 AFL_I_DONT_CARE_ABOUT_MISSING_CRASHES=1
export AFL_NO_AFFINITY=1 AFL_QUIET=1
rm -rf "$out"
mkdir -p "$out"
running=0
for t in "${targets[@]}"; do
  afl-fuzz -V "$seconds" -t 5000 -m 512 -i "fuzz/corpus/$t" -o "$out/$t" \
    -- "build-fuzz-afl/fuzz/fuzz_$t" </dev/null >"$out/$t.log" 2>&1 &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
done
wait || true

stat() { sed -n "s/^$2 *: //p" "$out/$1/default/fuzzer_stats" 2>/dev/null; }
found() { find "$out/$1/default/$2" -type f ! -name README.txt 2>/dev/null | wc -l; }
failed=0
printf '%-10s %12s %8s %8s %8s\n' target executions paths crashes hangs
for t in "${targets[@]}"; do
  if [ ! -f "$out/$t/default/fuzzer_stats" ]; then
    echo "$t: afl-fuzz did not run; its log:" >&2
    tail -20 "$out/$t.log" >&2
    failed=1
    continue
  fi
  crashes=$(found "$t" crashes) hangs=$(found "$t" hangs)
  printf '%-10s %12s %8s %8s %8s\n' "$t" "$(stat "$t" execs_done)" "$(stat "$t" corpus_count)" \
    "$crashes" "$hangs"
  if [ "$crashes" -ne 0 ] || [ "$hangs" -ne 0 ]; then failed=1; fi
done
exit $failed
