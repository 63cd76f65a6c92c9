#!/usr/bin/env bash
# Builds the test service's Debian package from this tree (deploy/ and this
# folder) and a built upload sink:
#   packaging/test-service/make-deb.sh SINK VERSION REVISION OUT_DIR
# writes OUT_DIR/nodrella-test-service_VERSION-REVISION_amd64.deb and, beside
# it, its bill of materials (.cdx.json, the one the package carries). Its
# times are the last commit's (SOURCE_DATE_EPOCH), so two builds of one
# commit give the same bytes. scripts/package.sh runs it.
set -euo pipefail
[[ $# -eq 4 ]] || { echo "usage: $0 SINK VERSION REVISION OUT_DIR" >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
sink=$(realpath "$1") version=$2 revision=$3 out=$(realpath "$4")
release="$version-$revision"
name="nodrella-test-service_${release}_amd64"
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git -C "$top" log -1 --format=%ct 2>/dev/null || echo 0)}
export TZ=UTC LC_ALL=C.UTF-8
umask 022
newest=$(sed -n '1s/^nodrella-test-service (\([^)]*\)).*/\1/p' "$here/changelog")
[[ "$newest" == "$release" ]] || {
  echo "packaging/test-service/changelog's newest entry is $newest: write the entry of $release at its top" >&2
  exit 2
}
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
root=$stage/root
doc=$root/usr/share/doc/nodrella-test-service

# put MODE FILE... DIR: files into the package's folder DIR.
put() {
  local mode=$1 dir=${*: -1}
  install -d "$root/$dir"
  install -m "$mode" "${@:2:$#-2}" "$root/$dir/"
}
put 644 "$top"/deploy/nginx/{nginx.conf,http.conf,site.conf,site-node.conf,locations.conf,upload.conf} \
  "$top"/deploy/nftables/{test-service.nft,test-service-node.nft} "$top/deploy/settings" etc/nodrella-test-service
install -D -m 644 "$top/deploy/logrotate" "$root/etc/logrotate.d/nodrella-test-service"
put 644 "$top"/deploy/nginx/{nodrella.js,file-answer.conf} usr/share/nodrella-test-service
put 755 "$top"/deploy/bin/{nodrella-test-service-apply,nodrella-test-service-check} usr/sbin
install -d "$root/usr/sbin"
strip --strip-unneeded --remove-section=.comment -o "$root/usr/sbin/nodrella-upload-sink" "$sink"
chmod 755 "$root/usr/sbin/nodrella-upload-sink"
put 644 "$top"/deploy/systemd/*.service lib/systemd/system
put 644 "$top/deploy/README.md" "$here/copyright" usr/share/doc/nodrella-test-service
install -D -m 644 "$top/deploy/haproxy/nodrella.cfg" "$doc/examples/haproxy.cfg"
gzip -9n -c "$here/changelog" > "$doc/changelog.Debian.gz"
install -d "$root/usr/share/man/man8"
for page in "$here"/*.8; do
  gzip -9n -c "$page" > "$root/usr/share/man/man8/$(basename "$page").gz"
done

# The shared libraries the sink needs, as Debian names them.
mkdir -p "$stage/debian"
printf 'Source: nodrella-test-service\n\nPackage: nodrella-test-service\nArchitecture: amd64\n' > "$stage/debian/control"
shlibs=$(cd "$stage" && dpkg-shlibdeps -O -e root/usr/sbin/nodrella-upload-sink 2>/dev/null | sed -n 's/^shlibs:Depends=//p')
[[ -n "$shlibs" ]] || { echo "make-deb: dpkg-shlibdeps named no library" >&2; exit 1; }
sed -e "s/@VERSION@/$release/" -e "s/@SHLIBS@/$shlibs/" "$here/control.in" > "$stage/control"
depends=$(sed -n 's/^Depends: //p' "$stage/control")
"$top/packaging/sbom.py" service --program "$root/usr/sbin/nodrella-upload-sink" \
  --shipped-as usr/sbin/nodrella-upload-sink --package "$name.deb" --version "$version" --revision "$revision" \
  --depends "$depends" > "$doc/nodrella-test-service.cdx.json"
chmod 644 "$doc/nodrella-test-service.cdx.json"

install -d "$root/DEBIAN"
size=$(du -k -s --apparent-size --exclude=DEBIAN "$root" | cut -f1)
sed "s/@SIZE@/$size/" "$stage/control" > "$root/DEBIAN/control"
install -m 644 "$here/conffiles" "$root/DEBIAN/conffiles"
install -m 755 "$here/postinst" "$here/prerm" "$here/postrm" "$root/DEBIAN/"
(cd "$root" && find . -path ./DEBIAN -prune -o -type f -printf '%P\n' | grep -v '^etc/' | LC_ALL=C sort |
  xargs md5sum > DEBIAN/md5sums)
chmod 644 "$root/DEBIAN/md5sums"
find "$root" -type d -exec chmod 755 {} +
find "$root" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
dpkg-deb --root-owner-group -Zxz --build "$root" "$out/$name.deb" >/dev/null
cp "$doc/nodrella-test-service.cdx.json" "$out/$name.cdx.json"
