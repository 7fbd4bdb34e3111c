#!/usr/bin/env bash
# The safety of scripts/wine-masked, without wine (arguments: the wrapper, pty_peer): a made-up prefix (marked ready, so no
# wineboot runs) whose dosdevices hold the links under test, and plain commands that leave a
# mark when they run. Nothing here opens a device: links to /dev/ttyS* are only made and read.
set -uo pipefail
wrapper=$1
peer=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/k731-wine-masked-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
passes=0

check() {  # name, expected status, actual status, [condition that must hold]
  if [ "$2" = "$3" ] && { [ $# -lt 4 ] || eval "$4"; }; then
    passes=$((passes + 1))
  else
    failures=$((failures + 1))
    echo "FAILED: $1 (status $3, expected $2${4:+, and $4})"
  fi
}

new_prefix() {
  dir=$work/$1
  mkdir -p "$dir/prefix/dosdevices"
  ln -s ../drive_c "$dir/prefix/dosdevices/c:"
  ln -s / "$dir/prefix/dosdevices/z:"
  ln -s "$dir/ports/com1" "$dir/prefix/dosdevices/com1"
  echo "ports 16" > "$dir/prefix-ready"
}

run() {  # dir, wrapper arguments...
  local dir=$1
  shift
  "$wrapper" --dir "$dir" "$@" >"$dir/out" 2>"$dir/err"
}

# A serial device behind a COM link, directly, through a chain, or relative: refused, not run.
for shape in direct chain relative; do
  new_prefix "$shape"
  case $shape in
    direct) ln -s /dev/ttyS0 "$dir/prefix/dosdevices/com5" ;;
    chain) ln -s "$dir/hop" "$dir/prefix/dosdevices/com2"; ln -s /dev/ttyUSB0 "$dir/hop" ;;
    relative) ln -s ../../../../../../../../../dev/ttyACM0 "$dir/prefix/dosdevices/com3" ;;
  esac
  run "$dir" touch "$dir/ran"
  check "refuses a $shape link to a serial device" 125 $? "[ ! -e '$dir/ran' ] && grep -q refused '$dir/err'"
done

# Only a pty slave may become a COM port.
new_prefix ports
for target in /dev/ttyS0 /dev/tty1 "$work/file" /dev/pts/ptmx; do
  run "$dir" --com1 "$target" touch "$dir/ran"
  check "refuses COM1=$target" 125 $? "[ ! -e '$dir/ran' ]"
done

# A clean prefix runs the command in a /dev with no serial device and only what wine needs.
new_prefix clean
run "$dir" sh -c 'ls -A /dev | tr "\n" " "'
check "runs in the masked /dev" 0 $? "[ \"\$(cat '$dir/out')\" = 'fd full null ptmx pts random shm stderr stdin stdout urandom zero ' ]"

# A serial link that appears while the command runs voids the run.
new_prefix during
run "$dir" ln -s /dev/ttyS1 "$dir/prefix/dosdevices/com6"
check "refuses after a run that left a serial link" 125 $? "grep -q refused '$dir/err'"

# The pty behind COM1 is there for the command only: pty numbers are reused.
new_prefix pty
"$peer" serial --log "$dir/wire" -- "$wrapper" --dir "$dir" --com1 {pty} readlink "$dir/ports/com1" >"$dir/out" 2>"$dir/err"
check "maps COM1 to the pty for the run, then unmaps it" 0 $? \
  "grep -qx \"pty_peer: \$(cat '$dir/out')\" '$dir/err' && [ ! -L '$dir/ports/com1' ]"

# Mounting over /dev is only ever done inside the private namespace.
# Checked in a throw-away namespace of its own, so a broken guard could not reach the host.
new_prefix inner
unshare --mount --propagation private -- sh -c \
  'K731_WINE_OUTER_NS=$(readlink /proc/self/ns/mnt) exec "$0" --inner --dir "$1" touch "$1/ran"' \
  "$wrapper" "$dir" 2>"$dir/err"
check "the inner part refuses to run in the caller's namespace" 125 $? "[ ! -e '$dir/ran' ]"

echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
