#!/usr/bin/env bash
# The bash completion of k731-loader, as bash runs it: a table of command lines and the
# words offered, with a stand-in loader whose --list-ports names a built-in port and a
# USB adapter, and the system console with a name of its own, which is never offered (no
# port is opened or even looked at); and every option --help names is offered.
#   completion_test.sh COMPLETION LOADER
set -u
completion=$(realpath "$1")
loader=$2
scratch=$(mktemp -d "${TMPDIR:-/tmp}/k731-completion.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

cat >"$scratch/k731-loader" <<'STUB'
#!/bin/sh
[ "$1" = --list-ports ] || exit 2
echo "/dev/ttyS0"
echo "/dev/ttyS1  (system console)  /dev/serial/by-path/pnp-0"
echo "/dev/ttyUSB0  /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K3XYZ-if00-port0  usb 0403:6001  vendor FTDI  product FT232R USB UART  serial A10K3XYZ"
STUB
chmod +x "$scratch/k731-loader"
mkdir -p "$scratch/work/records" "$scratch/work/rest"
touch "$scratch/work/line.trace"

# The words offered for the command line WORDS (the last one the word being completed),
# sorted, one line.
offered() {
  (cd "$scratch/work" && bash -c '
    source "$1"; shift
    COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMPREPLY=()
    _k731_loader
    printf "%s\n" "${COMPREPLY[@]}"' bash "$completion" "$@") | sort | tr '\n' ' '
}

stub="$scratch/k731-loader"
byId=/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K3XYZ-if00-port0
# expected words | the command line
while IFS='|' read -r expected words; do
  read -r -a line <<<"$words"
  [[ $words == *' ' ]] && line+=("")
  got=$(offered "${line[@]}")
  [ "$got" = "$expected" ] || fail "'$words' offers '$got', not '$expected'"
done <<EOF_CASES
--model |k731-loader --mo
--no-reply-check |k731-loader --mo --tr --no
1 2 |k731-loader --model 
2 |k731-loader --once --model 2
$byId /dev/ttyS0 /dev/ttyUSB0 |$stub --port 
/dev/ttyUSB0 |$stub -p /dev/ttyU
/dev/ttyS0 |$stub --port /dev/ttyS
$byId |$stub --port = /dev/serial/
$byId /dev/ttyS0 /dev/ttyUSB0 |$stub --port =
line.trace records rest |k731-loader --trace 
records rest |k731-loader --records 
records |k731-loader --records = rec
line.trace records rest |k731-loader --listing 
line.trace records rest |k731-loader --check-listing 
--check-listing |k731-loader --che
records rest |k731-loader --verify-only --backup 
--verify-only |k731-loader --veri
EOF_CASES

all=$(offered k731-loader -)
for option in $("$loader" --help | grep -o -E '(^|[ ,])--?[a-z][a-z-]*' | tr -d ' ,' | sort -u); do
  [[ " $all " == *" $option "* ]] || fail "the completion does not offer $option"
done
[ "$failures" -eq 0 ] && echo "completion: options, ports from --list-ports, files, directories, models"
exit "$failures"
