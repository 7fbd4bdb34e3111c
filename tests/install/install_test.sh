#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks what an operator gets there.
set -u
build=$1
loader=$2
prefix=$(mktemp -d "${TMPDIR:-/tmp}/k731-install.XXXXXX")
trap 'rm -rf "$prefix"' EXIT
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

cmake --install "$build" --prefix "$prefix" >"$prefix.log" 2>&1 || { cat "$prefix.log"; fail "install"; }
rm -f "$prefix.log"
for program in k731-loader k731-sim; do
  binary="$prefix/bin/$program"
  [ -x "$binary" ] || { fail "$program not installed"; continue; }
  readelf -S "$binary" | grep -q '\.symtab' && fail "$program is not stripped"
done
manual="$prefix/share/man/man1/k731-loader.1"
[ -f "$manual" ] || fail "no manual page"

# Every option --help names stands in the manual (roff writes a minus as \-).
if [ -f "$manual" ]; then
  options=$("$loader" --help | grep -o -E '(^|[ ,])--?[a-z][a-z-]*' | tr -d ' ,' | sort -u)
  [ -n "$options" ] || fail "--help names no option"
  for option in $options; do
    grep -q -F -- "${option//-/\\-}" "$manual" || fail "the manual does not name $option"
  done
  for status in 0 1 2 3 4 5 6; do
    grep -q -E "^\.B $status\$" "$manual" || fail "the manual does not list exit status $status"
  done
fi
[ "$failures" -eq 0 ] && echo "install: stripped programs and a manual naming every option"
exit "$failures"
