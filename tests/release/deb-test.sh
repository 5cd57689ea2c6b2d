#!/bin/sh
# deb-test.sh DPKG_DEB DEB SOURCE_DIR VERSION OBJDUMP SIMULATOR
#
# What dpkg-deb shows of the Debian package DEB: its control fields (name,
# VERSION, this machine's architecture, a maintainer), its files owned by
# root with the modes Debian wants (programs 0755, all else 0644), the man
# pages and the changelog compressed with the contents of the sources, and
# Depends naming, for every shared library a program in it needs, a package
# that holds the library (with SIMULATOR ON, blocksim and Unicorn's).
set -eu
dpkg_deb=$1 deb=$2 src=$3 version=$4 objdump=$5 simulator=$6

. "$(dirname "$0")/checks.sh"

"$dpkg_deb" --info "$deb"
field() { "$dpkg_deb" --field "$deb" "$1"; }
[ "$(field Package)" = quillon ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version), expected $version"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || fail "Architecture: $(field Architecture)"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"

"$dpkg_deb" --contents "$deb" | tee "$tmp/contents"
awk '$2 != "root/root" { print "FAIL: not owned by root: " $0; bad = 1 } END { exit bad }' \
    "$tmp/contents" >&2 || status=1
awk '/^-/ {
        want = ($6 ~ /^\.\/usr\/bin\//) ? "-rwxr-xr-x" : "-rw-r--r--"
        if ($1 != want) { print "FAIL: " $6 " has mode " $1 ", expected " want; bad = 1 }
    } END { exit bad }' "$tmp/contents" >&2 || status=1

"$dpkg_deb" -x "$deb" "$tmp/root"
for page in blockpack.1 blockcheck.1 blocksim.1 blocksend.1; do
    gzip -dc "$tmp/root/usr/share/man/man1/$page.gz" | cmp - "$src/man/$page" ||
        fail "$page.gz does not hold man/$page"
done
top=$(gzip -dc "$tmp/root/usr/share/doc/quillon/changelog.Debian.gz" | head -1)
[ "$top" = "quillon ($version) unstable; urgency=medium" ] || fail "changelog begins with '$top'"

# Depends: a package for every library the programs need.
depends=$(field Depends)
echo "Depends: $depends"
names=" $(echo "$depends" | sed 's/([^)]*)//g; s/[,|]/ /g') "
programs=$(ls "$tmp/root/usr/bin")
for p in $programs; do
    for lib in $("$objdump" -p "$tmp/root/usr/bin/$p" | awk '$1 == "NEEDED" { print $2 }'); do
        found=0
        for pkg in $(dpkg -S "*/$lib" 2>/dev/null | sed 's/[:,].*//' | sort -u); do
            case $names in *" $pkg "*) found=1 ;; esac
        done
        [ $found = 1 ] || fail "$p needs $lib, which no package in Depends holds"
    done
done
if [ "$simulator" = ON ]; then
    case " $programs " in *blocksim*) ;; *) fail "no blocksim in /usr/bin" ;; esac
    case $depends in *libunicorn*) ;; *) fail "Depends without Unicorn's library" ;; esac
fi

[ $status = 0 ] && echo "$deb: quillon $version, $(grep -c '^-' "$tmp/contents") files as Debian wants"
exit $status
