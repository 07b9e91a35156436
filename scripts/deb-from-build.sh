#!/usr/bin/env bash
# Usage: deb-from-build.sh BUILD OUTDIR
# Makes the Debian package from an already built Release tree BUILD (what scripts/package.sh and the
# package test build) and prints the path of OUTDIR/kt9w_<version>_<arch>.deb. The version is the
# project's own (project(VERSION) in CMakeLists.txt, as the build recorded it); Depends lists the
# shared libraries the binaries really load, as dpkg-shlibdeps finds them.
set -euo pipefail
build="$(cd "$1" && pwd)"
mkdir -p "$2"
out="$(cd "$2" && pwd)"

# The build wrote the control file from the project's facts (cmake/Kt9wPackage.cmake).
control="$build/packaging/control"
[[ -f "$control" ]] || { echo "deb-from-build.sh: $build is not a configured KT9W build" >&2; exit 1; }
version="$(sed -n 's/^Version: //p' "$control")"
architecture="$(sed -n 's/^Architecture: //p' "$control")"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
stage="$work/kt9w"
DESTDIR="$stage" cmake --install "$build" --prefix /usr > /dev/null

# As Debian's own packages are: binaries without symbols, plain permissions.
find "$stage" -type d -exec chmod 755 {} +
find "$stage" -type f -exec chmod 644 {} +
chmod 755 "$stage"/usr/bin/*
elves=()
while IFS= read -r -d '' file; do
    if [[ "$(head -c 4 "$file" | od -An -tx1 | tr -d ' \n')" == 7f454c46 ]]; then
        strip --remove-section=.comment --remove-section=.note --strip-unneeded "$file"
        elves+=("$file")
    fi
done < <(find "$stage/usr" -type f -print0)

# dpkg-shlibdeps reads a source package's control file; a minimal one in a folder of its own.
mkdir -p "$work/source/debian"
printf 'Source: kt9w\n\nPackage: kt9w\nArchitecture: any\n' > "$work/source/debian/control"
depends="$(cd "$work/source" && dpkg-shlibdeps -O "${elves[@]}" 2> "$work/shlibdeps.log" \
    | sed -n 's/^shlibs:Depends=//p')" || { cat "$work/shlibdeps.log" >&2; exit 1; }

mkdir -p "$stage/DEBIAN"
installed_size="$(du -s -k --apparent-size "$stage/usr" | cut -f1)"
sed -e "s|^Depends: |Depends: $depends, |" -e "/^Maintainer:/a Installed-Size: $installed_size" \
    "$control" > "$stage/DEBIAN/control"
(cd "$stage" && find usr -type f -print0 | LC_ALL=C sort -z | xargs -0 md5sum) > "$stage/DEBIAN/md5sums"
chmod 644 "$stage/DEBIAN/control" "$stage/DEBIAN/md5sums"

deb="$out/kt9w_${version}_${architecture}.deb"
dpkg-deb --root-owner-group -Zxz --build "$stage" "$deb" > /dev/null
echo "$deb"
