#!/usr/bin/env bash
# The Windows part of the test run: cross-compiles with MinGW-w64 and runs the 64-bit tests under
# Wine. The 32-bit build (the deliverable's architecture) is built and inspected only, since
# 32-bit programs cannot run on these machines.
#
#   bash scripts/test-windows.sh
#
# Builds in build-win32/ and build-win64/. Wine runs with a fresh prefix in a temporary folder,
# removed at the end together with its server.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
started=$SECONDS

packages=(g++-mingw-w64-i686 g++-mingw-w64-x86-64 wine64 googletest cmake)
missing=()
for package in "${packages[@]}"; do
  dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package")
done
if ((${#missing[@]} > 0)); then
  echo "== installing ${missing[*]}"
  apt-get update
  DEBIAN_FRONTEND=noninteractive apt-get install -y "${missing[@]}"
fi

generator=()
command -v ninja >/dev/null && generator=(-G Ninja)

build() {  # <build folder> <toolchain> [targets...]
  local folder=$1 toolchain=$2
  shift 2
  echo "== $folder ($toolchain) at $((SECONDS - started)) s"
  cmake -S . -B "$folder" "${generator[@]}" -DCMAKE_TOOLCHAIN_FILE="cmake/toolchains/$toolchain.cmake" \
    -DKERVALE_BENCH=OFF >/dev/null
  local only=()
  (($# > 0)) && only=(--target "$@")
  cmake --build "$folder" -j2 "${only[@]}"
}

# The log comparison sends the same messages through the Linux library: its test client comes
# from the native build in build/ (made here when the Linux part has not made it).
linux_client() {
  echo "== build (Linux test client)"
  if [ ! -f build/CMakeCache.txt ]; then
    cmake -S . -B build "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  fi
  cmake --build build -j2 --target kervale_client
}

# The 32-bit build: what ships (the two libraries, the driver stand-in, the command), since its
# test programs cannot run here; the 64-bit build: everything.
build build-win32 mingw-i686 kervale kervale_cli tarvinel tarvinel_mangled nusquel
build build-win64 mingw-x86_64
linux_client
built=$SECONDS

# The 32-bit build's checks need no Wine: its export tables and the DLLs its images need.
ctest --test-dir build-win32 --output-on-failure -L image

WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/kervale-wine.XXXXXX")
export WINEPREFIX WINEDEBUG=-all
cleanup() {
  /usr/lib/wine/wineserver -k 2>/dev/null || true
  /usr/lib/wine/wineserver -w 2>/dev/null || true
  # Debian's Wine names its server's socket folder (in /tmp) in the prefix.
  local socket
  socket=$(cat "$WINEPREFIX/wineserver" 2>/dev/null || true)
  if [[ $socket == wine-* && -d /tmp/$socket ]]; then rm -rf "/tmp/${socket:?}"; fi
  rm -rf "$WINEPREFIX" "$WINEPREFIX.boot.log"
}
trap cleanup EXIT

echo "== Wine prefix $WINEPREFIX"
# One Wine server kept for the whole run (stopped by the cleanup above), so that no test program
# races another to start or stop it; started before anything else uses the prefix. The prefix is
# made once here, so that the tests do not all start by making it side by side.
/usr/lib/wine/wineserver -p || { echo "== the Wine server did not start (exit $?)"; exit 1; }
# Judged by what it made: a prefix with its system folder is all the tests need, whatever
# wineboot's exit status says of the services it started on the way (the registry reaches the
# prefix only when the server ends).
status=0
/usr/lib/wine/wine64 wineboot --init >"$WINEPREFIX.boot.log" 2>&1 || status=$?
if [ ! -f "$WINEPREFIX/drive_c/windows/system32/kernel32.dll" ]; then
  echo "== the Wine prefix could not be made (wineboot exit $status):"
  cat "$WINEPREFIX.boot.log"
  exit 1
elif ((status != 0)); then
  echo "== wineboot exited with $status, but the prefix is made: the tests run in it"
fi
rm -f "$WINEPREFIX.boot.log"
ctest --test-dir build-win64 --output-on-failure -j2 --timeout 300

echo "== Windows part: $((SECONDS - started)) s (builds $((built - started)) s, Wine $((SECONDS - built)) s)"
