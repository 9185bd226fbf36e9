#!/usr/bin/env bash
# Unpacks syslog-ng for the shipping tests into a private folder (default
# /var/cache/kervale-test/syslog-ng, or $1): syslog-ng-core conflicts with rsyslog in Debian, so
# it cannot be installed beside it. Fetches the package and the libraries it needs that are not
# installed with apt-get download and extracts them with dpkg -x; the tests run the binary from
# there (KERVALE_SYSLOG_NG names another folder). Does nothing when it is there already; when it
# cannot be had the tests that need it are skipped, with a message.
set -uo pipefail

folder=${1:-/var/cache/kervale-test/syslog-ng}
libraries() {
    echo "$folder/usr/lib/syslog-ng:$folder/usr/lib/x86_64-linux-gnu:$folder/lib/x86_64-linux-gnu"
}
works() {
    [ -x "$folder/usr/sbin/syslog-ng" ] &&
        LD_LIBRARY_PATH=$(libraries) "$folder/usr/sbin/syslog-ng" --version >/dev/null 2>&1
}
works && exit 0

download=$(mktemp -d)
trap 'rm -rf "$download"' EXIT
chmod 0755 "$download"  # apt's download user writes there
fetch() {
    (cd "$download" && apt-get download -q "$@" >/dev/null 2>&1)
}
if ! fetch syslog-ng-core; then
    [ "$(id -u)" -eq 0 ] && apt-get update -q >/dev/null 2>&1
    if ! fetch syslog-ng-core; then
        echo "syslog-ng: apt-get download syslog-ng-core failed; its tests will be skipped" >&2
        exit 0
    fi
fi
# The libraries of its Depends: that are not installed here.
depends=$(dpkg-deb -f "$download"/syslog-ng-core_*.deb Depends | tr ',' '\n' | sed 's/[(|].*//; s/ //g')
for package in $depends; do
    case $package in lib*) dpkg -s "$package" >/dev/null 2>&1 || fetch "$package" ;; esac
done
mkdir -p "$folder"
for deb in "$download"/*.deb; do
    dpkg -x "$deb" "$folder"
done
if works; then
    echo "syslog-ng: unpacked in $folder"
else
    echo "syslog-ng: unpacked in $folder but it does not run; its tests will be skipped" >&2
fi
exit 0
