#!/usr/bin/env bash
# Makes the Linux packages of the build with CPack into a temporary directory and checks
# them as a Debian operator gets them: the file names, the control fields, exactly the
# files each package holds (the simulator never in the operator's), owners and modes,
# stripped programs that tell the package's version, the manual pages, the operator's
# tar.gz holding what the operator's .deb holds, and lintian with no error or warning (when LINTIAN is
# given).
#   package_test.sh BUILD_DIR VERSION [LINTIAN]
set -u
build=$1
version=$2
lintian=${3:-}
scratch=$(mktemp -d "${TMPDIR:-/tmp}/k731-package.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

arch=$(dpkg --print-architecture)
cpack --config "$build/CPackConfig.cmake" -G "DEB;TGZ" -B "$scratch/out" >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log"; fail "cpack"; exit "$failures"; }
made=$(cd "$scratch/out" && ls -1 -- *.deb *.tar.gz 2>/dev/null | sort | tr '\n' ' ')
wanted="k731-loader-$version-Linux.tar.gz k731-loader_${version}_$arch.deb k731-sim_${version}_$arch.deb "
[ "$made" = "$wanted" ] || fail "the packages made are '$made', not '$wanted'"

loaderFiles="./usr/bin/k731-loader
./usr/share/bash-completion/completions/k731-loader
./usr/share/doc/k731-loader/README.md
./usr/share/doc/k731-loader/changelog.gz
./usr/share/doc/k731-loader/copyright
./usr/share/doc/k731-loader/examples/2207K4.txt
./usr/share/doc/k731-loader/examples/2207K4B.txt
./usr/share/doc/k731-loader/examples/518244.txt
./usr/share/doc/k731-loader/examples/518244B.txt
./usr/share/doc/k731-loader/examples/README.md
./usr/share/man/man1/k731-loader.1.gz"
simFiles="./usr/bin/k731-sim
./usr/share/doc/k731-sim/README.md
./usr/share/doc/k731-sim/changelog.gz
./usr/share/doc/k731-sim/copyright
./usr/share/man/man1/k731-sim.1.gz"

# package, section, the files it holds
for case in "k731-loader:electronics:$loaderFiles" "k731-sim:devel:$simFiles"; do
  package=${case%%:*} rest=${case#*:}
  section=${rest%%:*} files=${rest#*:}
  deb="$scratch/out/${package}_${version}_$arch.deb"
  [ -f "$deb" ] || continue

  # The control fields.
  for field in "Package=$package" "Version=$version" "Architecture=$arch" "Section=$section" \
               "Priority=optional" "Source=k731-loader" \
               "Maintainer=K731 Parameter Loader maintainers <k731-loader@example.org>"; do
    name=${field%%=*} value=${field#*=}
    found=$(dpkg-deb -f "$deb" "$name")
    [ "$found" = "$value" ] || fail "$package: $name is '$found', not '$value'"
  done
  depends=$(dpkg-deb -f "$deb" Depends)
  [[ $depends =~ (^|, )libc6\ \(\>=\ [0-9.]+\) ]] || fail "$package: Depends '$depends' names no libc6 version"
  description=$(dpkg-deb -f "$deb" Description)
  [ "$(printf '%s\n' "$description" | wc -l)" -ge 3 ] || fail "$package: no long description: '$description'"

  # Exactly these files, root's, directories 755, programs 755, the rest 644.
  listing=$(dpkg-deb -c "$deb")
  holds=$(printf '%s\n' "$listing" | awk '$1 !~ /^d/ { print $6 }' | sort)
  [ "$holds" = "$files" ] || fail "$package holds
$holds
and not
$files"
  printf '%s\n' "$listing" | while read -r mode owner _ _ _ path; do
    case $mode:$path in
      d*) want=drwxr-xr-x ;;
      *:./usr/bin/*) want=-rwxr-xr-x ;;
      *) want=-rw-r--r-- ;;
    esac
    [ "$mode" = "$want" ] && [ "$owner" = root/root ] || echo "FAILED: $package: $path is $mode $owner, not $want root/root"
  done | tee "$scratch/modes"
  [ -s "$scratch/modes" ] && fail "$package: owners or modes"

  # What it unpacks to.
  tree="$scratch/$package"
  dpkg-deb -x "$deb" "$tree" || { fail "$package: dpkg-deb -x"; continue; }
  program="$tree/usr/bin/$package"
  readelf -S "$program" | grep -q '\.symtab' && fail "$package: $program is not stripped"
  manual="$tree/usr/share/man/man1/$package.1.gz"
  gzip -dc "$manual" | head -1 | grep -q -F "\"$package $version\"" || fail "$package: the manual page is not version $version"
  newest=$(gzip -dc "$tree/usr/share/doc/$package/changelog.gz" | head -1)
  [ "$newest" = "k731-loader ($version) stable; urgency=medium" ] || fail "$package: the change log begins '$newest'"

done

# The operator's tar.gz holds what the operator's .deb holds, in one folder, without usr/.
archive="$scratch/out/k731-loader-$version-Linux.tar.gz"
if [ -f "$archive" ]; then
  inArchive=$(tar -tzf "$archive" | grep -v '/$' | sed "s|^k731-loader-$version-Linux/|./usr/|" | sort)
  [ "$inArchive" = "$loaderFiles" ] || fail "the tar.gz holds
$inArchive"
  mkdir "$scratch/tar" && tar -xzf "$archive" -C "$scratch/tar" || fail "tar cannot unpack $archive"
  readelf -S "$scratch/tar/k731-loader-$version-Linux/bin/k731-loader" | grep -q '\.symtab' &&
    fail "the tar.gz's k731-loader is not stripped"
fi

# The copyright file of each package and of the tar.gz grants the MIT licence of LICENSE
# word for word (Debian names it Expat).
licenceBody=$(sed -n '/^Permission/,$p' "$(dirname "$0")/../../LICENSE" | sed 's/^$/./; s/^/ /')
for copyright in "$scratch/k731-loader/usr/share/doc/k731-loader/copyright" \
                 "$scratch/k731-sim/usr/share/doc/k731-sim/copyright" \
                 "$scratch/tar/k731-loader-$version-Linux/share/doc/k731-loader/copyright"; do
  [ -f "$copyright" ] || { fail "$copyright is missing"; continue; }
  grep -q '^License: Expat$' "$copyright" || fail "$copyright names no Expat (MIT) licence"
  [[ $(cat "$copyright") == *"$licenceBody"* ]] || fail "$copyright does not hold the text of LICENSE"
done

loaderTree="$scratch/k731-loader/usr"
if [ -x "$loaderTree/bin/k731-loader" ]; then
  said=$("$loaderTree/bin/k731-loader" --version)
  [ "$said" = "k731-loader $version" ] || fail "the packaged k731-loader --version says '$said'"
  for listing in 518244.txt 518244B.txt 2207K4.txt 2207K4B.txt; do
    cmp -s "$loaderTree/share/doc/k731-loader/examples/$listing" "$(dirname "$0")/../../examples/$listing" ||
      fail "the packaged $listing is not the one in examples/"
  done
fi

if [ -n "$lintian" ]; then
  said=$("$lintian" --fail-on error,warning --pedantic "$scratch"/out/*.deb 2>&1)
  status=$?
  printf '%s\n' "$said" | grep -v -e '^running with root privileges' -e '^$'
  [ "$status" -eq 0 ] || fail "lintian reports an error or a warning (above)"
fi
[ "$failures" -eq 0 ] && echo "packages: $made- fields, files, modes, stripped, version $version${lintian:+, lintian clean}"
exit "$failures"
