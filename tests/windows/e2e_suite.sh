#!/bin/sh
# Runs the project's end-to-end suite (one shard of it, as GTEST_SHARD_INDEX says)
# against the Windows program, and ends with its tally: the cases run, passed and
# skipped, with each skipped case's reason. The status is the suite's.
log=$(mktemp) || exit 1
trap 'rm -f "$log"' EXIT
status=0
"$@" >"$log" 2>&1 || status=$?
cat "$log"
echo "== the Windows program in the end-to-end suite (shard ${GTEST_SHARD_INDEX:-0} of ${GTEST_TOTAL_SHARDS:-1}):" \
     "$(grep -c '^\[ RUN ' "$log") cases, $(grep -c '^\[       OK ' "$log") passed," \
     "$(grep -c '^\[  FAILED  \] .*(' "$log") failed, $(grep -c '^\[  SKIPPED \] .*(' "$log") skipped"
grep -h 'not for the Windows program: ' "$log" | sed 's/^.*not for the Windows program: /  skipped: /' | sort | uniq -c
exit $status
