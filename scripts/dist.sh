#!/usr/bin/env bash
# Makes the release artifacts from the built tree (make dist builds what they need first):
#   quillpack_VERSION_amd64.deb     /usr/bin/quillpack (build/release), its manual page, the README,
#                                   and the licences in debian/copyright; checked by lintian
#   quillpack-VERSION-windows.zip   quillpack.exe for x86 and x64 (build/win32, build/win64), the
#                                   README, LICENSE, and licenses/ for what they link statically
#   SHA256SUMS
# The same commit gives the same bytes: every date is SOURCE_DATE_EPOCH (by default the time of the
# commit), and nothing depends on the order, owner or permissions of the files on this disk.
#   dist.sh [OUT]    (default: dist/)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$(realpath -m "${1:-$root/dist}")
cd "$root"
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null) ||
    { echo "dist: no git history to date the release: set SOURCE_DATE_EPOCH" >&2; exit 1; }
fi
export SOURCE_DATE_EPOCH LC_ALL=C TZ=UTC
version=$(head -n 1 VERSION)
release=build/release
for f in "$release/quillpack" build/win32/quillpack.exe build/win64/quillpack.exe; do
  [ -f "$f" ] || { echo "dist: $f is missing (make dist builds it)" >&2; exit 1; }
done
deb_name=quillpack_${version}_amd64.deb
zip_name=quillpack-$version-windows.zip

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
umask 022

# Every file and directory below $1 as this disk cannot tell: fixed permissions and dates.
normalise() {
  find "$1" -type d -exec chmod 0755 {} +
  find "$1" -type f -exec chmod 0644 {} +
  find "$1" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
}

# The Debian package: what make install lays out under /usr, then as Debian wants it: the licences
# in copyright, documentation and manual page compressed without a date in them, a changelog.
# The package's tree where dpkg-shlibdeps looks for it: debian/PACKAGE in a source tree.
src=$stage/src
deb=$src/debian/quillpack
DESTDIR=$deb cmake --install "$release" --prefix /usr >/dev/null
doc=$deb/usr/share/doc/quillpack
rm "$doc/LICENSE"
cp packaging/copyright "$doc/copyright"
gzip -9n "$deb/usr/share/man/man1/quillpack.1" "$doc/README.md"
maintainer=$(sed -n 's/^Maintainer: //p' packaging/control)
printf 'quillpack (%s) unstable; urgency=medium\n\n  * Quill %s.\n\n -- %s  %s\n' \
  "$version" "$version" "$maintainer" "$(date -R -d "@$SOURCE_DATE_EPOCH")" |
  gzip -9n >"$doc/changelog.gz"
strip --remove-section=.comment --remove-section=.note "$deb/usr/bin/quillpack"
mkdir "$deb/DEBIAN"

# The libraries it links dynamically, named as Debian's shlibs files name them.
printf 'Source: quillpack\n\nPackage: quillpack\nArchitecture: amd64\n' >"$src/debian/control"
depends=$(cd "$src" && dpkg-shlibdeps -O debian/quillpack/usr/bin/quillpack |
  sed -n 's/^shlibs:Depends=//p')
# As dpkg counts it: each file in KiB, rounded up, and each directory as one.
size=$(find "$deb/usr" \( -type d -printf '1024\n' -o -type f -printf '%s\n' \) |
  awk '{ s += int(($1 + 1023) / 1024) } END { print s }')
sed -e "s/@VERSION@/$version/" -e "s/@INSTALLED_SIZE@/$size/" -e "s/@DEPENDS@/$depends/" \
  packaging/control >"$deb/DEBIAN/control"
(cd "$deb" && find usr -type f | sort | xargs md5sum) >"$deb/DEBIAN/md5sums"
normalise "$deb"
chmod 0755 "$deb/usr/bin/quillpack"
mkdir -p "$out"
rm -f "$out/$deb_name" "$out/$zip_name" "$out/SHA256SUMS"
# One compressor thread on every machine: xz's threaded encoder writes other bytes than its
# single-threaded one.
dpkg-deb --root-owner-group --threads-max=1 -Zxz --build "$deb" "$out/$deb_name" >/dev/null

# The Windows zip: the two programs, what to read, and the licences of the code they carry: Quill's
# and liblzma's, and the GCC and MinGW-w64 runtime libraries that are linked statically.
lic=$stage/licenses
mkdir "$lic"
revision=$(cat build/win64/liblzma-full/xz-utils-revision)
{
  printf 'liblzma, from Debian'"'"'s xz-utils %s, is linked into quillpack.exe and into the\n' "$revision"
  printf 'launcher stubs it carries.\n\nCopyright (C) The XZ Utils authors and contributors\n\n'
  cat build/win64/liblzma-full-src/src/COPYING.0BSD
} >"$lic/liblzma.txt"
cp /usr/share/doc/mingw-w64-common/copyright "$lic/mingw-w64-runtime.txt"
cp /usr/share/doc/gcc-mingw-w64-base/copyright "$lic/gcc-runtime.txt"
top=quillpack-$version-windows
python3 packaging/make_zip.py "$out/$zip_name" \
  "$top/x86/quillpack.exe=build/win32/quillpack.exe" "$top/x64/quillpack.exe=build/win64/quillpack.exe" \
  "$top/README.md=README.md" "$top/LICENSE=LICENSE" \
  "$top/licenses/liblzma.txt=$lic/liblzma.txt" \
  "$top/licenses/mingw-w64-runtime.txt=$lic/mingw-w64-runtime.txt" \
  "$top/licenses/gcc-runtime.txt=$lic/gcc-runtime.txt"

(cd "$out" && sha256sum "$deb_name" "$zip_name" >SHA256SUMS)

# An error of lintian's stops the release; its warnings are shown.
lintian --fail-on error "$out/$deb_name" ||
  { echo "dist: lintian found errors in $deb_name" >&2; rm -f "$out/$deb_name" "$out/SHA256SUMS"; exit 1; }
echo "dist: $out"
(cd "$out" && ls -l "$deb_name" "$zip_name" && cat SHA256SUMS)
