#!/bin/sh
# Run by CTest after every test run (CTEST_CUSTOM_POST_TEST in the build's
# CTestCustom.cmake): names each test case that was skipped and the reason it gave, so
# the end of a run says why a case did not run, not only that it did not. The reasons
# come from the run's log, Testing/Temporary/LastTest.log: GoogleTest prints a skipped
# case's reason between the "FILE:LINE: Skipped" line and "[  SKIPPED ] NAME". While
# CTest still runs this, the run's log is LastTest.log.tmp; it is renamed afterwards.
#   skipped_tests.sh BUILD_DIR
log="$1/Testing/Temporary/LastTest.log.tmp"
[ -f "$log" ] || log="$1/Testing/Temporary/LastTest.log"
[ -f "$log" ] || exit 0
awk '
  /: Skipped$/ { collecting = 1; reason = ""; next }
  collecting && /^\[  SKIPPED \] / {
    name = $4
    gsub(/^[ \t]+|[ \t]+$/, "", reason)
    if (!(name in seen)) { seen[name] = 1; order[++count] = name; why[name] = reason }
    collecting = 0
    next
  }
  collecting && /^\[/ { collecting = 0; next }
  collecting && NF { reason = reason (reason == "" ? "" : " ") $0 }
  END {
    if (count == 0) { print "Skipped test cases: none"; exit }
    print "Skipped test cases and why (" count "):"
    for (i = 1; i <= count; ++i) print "  " order[i] ": " (why[order[i]] == "" ? "(no reason given)" : why[order[i]])
  }
' "$log"
