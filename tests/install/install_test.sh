#!/usr/bin/env bash
# Installs the build into temporary prefixes, as it is and with --strip, and checks what
# an operator gets there: the GNU layout, programs stripped only when asked, manual pages
# that name every option of the programs' --help, and the one version everywhere (the
# program, the manual pages, the change log, the package files the README names).
#   install_test.sh BUILD_DIR VERSION
set -u
build=$1
version=$2
scratch=$(mktemp -d "${TMPDIR:-/tmp}/k731-install.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

# Every option a program's --help names stands in its manual (roff writes a minus as \-).
checkManualNamesOptions() {
  local program=$1 manual=$2 options option
  options=$("$program" --help | grep -o -E '(^|[ ,])--?[a-z][a-z-]*' | tr -d ' ,' | sort -u)
  [ -n "$options" ] || fail "$program --help names no option"
  for option in $options; do
    grep -q -F -- "${option//-/\\-}" "$manual" || fail "$manual does not name $option"
  done
}

# how: the install's extra option; symbols: whether the programs keep their symbol table.
for case in "plain:kept" "--strip:stripped"; do
  how=${case%%:*} symbols=${case#*:}
  prefix="$scratch/${how#--}"
  options=(--prefix "$prefix")
  [ "$how" = plain ] || options+=("$how")
  cmake --install "$build" "${options[@]}" >"$scratch/log" 2>&1 || { cat "$scratch/log"; fail "install $how"; continue; }
  for program in k731-loader k731-sim; do
    binary="$prefix/bin/$program"
    [ -x "$binary" ] || { fail "$how: $program not installed in bin/"; continue; }
    if readelf -S "$binary" | grep -q '\.symtab'; then found=kept; else found=stripped; fi
    [ "$found" = "$symbols" ] || fail "$how: $program has its symbols $found, not $symbols"
  done
  for file in share/man/man1/k731-loader.1.gz share/man/man1/k731-sim.1.gz \
              share/bash-completion/completions/k731-loader \
              share/doc/k731-loader/README.md share/doc/k731-loader/copyright \
              share/doc/k731-loader/changelog.gz share/doc/k731-loader/examples/README.md \
              share/doc/k731-loader/examples/518244.txt share/doc/k731-loader/examples/518244B.txt \
              share/doc/k731-loader/examples/2207K4.txt share/doc/k731-loader/examples/2207K4B.txt \
              share/doc/k731-sim/README.md share/doc/k731-sim/copyright share/doc/k731-sim/changelog.gz; do
    [ -f "$prefix/$file" ] || fail "$how: $file not installed"
  done
done

prefix="$scratch/plain"
loader="$prefix/bin/k731-loader"
simulator="$prefix/bin/k731-sim"
for manual in k731-loader k731-sim; do
  gzip -dc "$prefix/share/man/man1/$manual.1.gz" >"$scratch/$manual.1" 2>/dev/null || fail "$manual.1.gz is no gzip file"
done
if [ -x "$loader" ] && [ -x "$simulator" ]; then
  checkManualNamesOptions "$loader" "$scratch/k731-loader.1"
  checkManualNamesOptions "$simulator" "$scratch/k731-sim.1"
  for status in 0 1 2 3 4 5 6 7; do
    grep -q -E "^\.B $status\$" "$scratch/k731-loader.1" || fail "the manual does not list exit status $status"
  done

  # One version: the program's, the manual pages' and the change log's newest entry.
  [ "$("$loader" --version)" = "k731-loader $version" ] || fail "--version says '$("$loader" --version)', not k731-loader $version"
  for manual in k731-loader k731-sim; do
    grep -q -E "^\.TH [A-Z0-9-]+ 1 \"[0-9]{4}-[0-9]{2}-[0-9]{2}\" \"$manual $version\"" "$scratch/$manual.1" ||
      fail "$manual.1 does not carry version $version: $(head -1 "$scratch/$manual.1")"
  done
  newest=$(gzip -dc "$prefix/share/doc/k731-loader/changelog.gz" | head -1)
  [ "$newest" = "k731-loader ($version) stable; urgency=medium" ] || fail "the change log's newest entry is '$newest'"
  # The package file names the installed README gives are this version's.
  named=$(grep -o -E 'k731-(loader|sim)[-_][0-9]+\.[0-9]+\.[0-9]+' "$prefix/share/doc/k731-loader/README.md" | sort -u)
  [ -n "$named" ] || fail "the README names no package file"
  for name in $named; do
    [ "${name#k731-*[-_]}" = "$version" ] || fail "the README names $name, not version $version"
  done
  # Every file the installed examples README names in backquotes is installed beside it,
  # or the README says it is not.
  examples="$prefix/share/doc/k731-loader/examples"
  for named in $(grep -o -E '`[^` ]+\.(txt|py|md)`' "$examples/README.md" | tr -d '`' | sort -u); do
    [ -f "$examples/$(basename "$named")" ] && continue
    grep -q -E "$(basename "$named").*not installed|not installed.*$(basename "$named")" \
      <(tr '\n' ' ' <"$examples/README.md") ||
      fail "the examples README names $named, which is not installed beside it"
  done
fi
[ "$failures" -eq 0 ] && echo "install: GNU layout, strip on request, manuals naming every option, version $version throughout"
exit "$failures"
