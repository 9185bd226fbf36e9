#!/usr/bin/env bash
# The main job: builds the libraries and the kervale command, then four modules of a workstation
# (each its own process) log a realistic mix through GravaLog under a demo machine root, and the
# log is shown, decoded by kervale show and as it lies on disk.
#
#   bash scripts/demo.sh          the default configuration (no QUENDAL.INI: mode XEVENTOS)
#   bash scripts/demo.sh todos    with QUENDAL.INI saying TIPO=TODOS: every record is written
set -euo pipefail
cd "$(dirname "$0")/.."
mode=${1:-}
case "$mode" in
    ""|todos) ;;
    *) echo "usage: bash scripts/demo.sh [todos]" >&2; exit 2 ;;
esac

source scripts/packages.sh
ensure_packages cmake ninja-build g++ libgtest-dev libbenchmark-dev openjdk-17-jdk-headless

echo "== configuring the build in build/"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
echo "== building the libraries, the kervale command and the demo (the first time takes a few"
echo "   minutes on two cores; ninja counts the steps)"
cmake --build build -j 2 --target kervale kervale_cli kervale_demo tarvinel nusquel | sed 's/^/   /'
echo "== built: $(ls build/logserver/libkervale.so build/tools/kervale build/readerbridge/libtarvinel.so \
    build/readerbridge/nusquel/libnusquel.so 2>/dev/null | tr '\n' ' ')"

export KERVALE_ROOT="$PWD/build/demo-root"
rm -rf "$KERVALE_ROOT"
if [ "$mode" = todos ]; then
    mkdir -p "$KERVALE_ROOT/C/WINDOWS"
    printf '[VANTEX]\r\nTIPO=TODOS\r\n[MAQUINA]\r\nESTACAO=Caixa 07\r\n' > "$KERVALE_ROOT/C/WINDOWS/QUENDAL.INI"
    echo "== configuration $KERVALE_ROOT/C/WINDOWS/QUENDAL.INI:"
    sed 's/^/   /' "$KERVALE_ROOT/C/WINDOWS/QUENDAL.INI"
else
    echo "== no QUENDAL.INI: the default configuration, mode XEVENTOS"
fi
echo

build/demo/kervale_demo

log="$KERVALE_ROOT/C/VANTEX/VANTEX.LOG"
echo
echo "== the log, decoded: build/tools/kervale show"
echo
build/tools/kervale show
echo
echo "== the log as it lies on disk: $log"
echo "   (shown without its CR LF line ends, and without the trailing spaces of the tally block)"
echo
tr -d '\r' < "$log" | sed 's/ *$//'
echo
if [ "$mode" = todos ]; then
    echo "Mode TODOS: every record is written, the scale's three weighings (BAL, PESAGEM) at the"
    echo "end included; the repeated printer fault collapses after ten lines."
    echo "Now the other mode:  bash scripts/demo.sh        (look for the scale's weighings: gone)"
else
    echo "Mode XEVENTOS (the default): events are held and written only before a fault. The card"
    echo "reader's and the printer's events come just before their faults, and the cash drawer's"
    echo "because its defective message counts as a fault. The scale's three weighings (BAL,"
    echo "PESAGEM) come last and no fault follows them: they are not in the log (their amounts are"
    echo "in the totals: an event counts when it arrives)."
    echo "Now the other mode:  bash scripts/demo.sh todos  (look for the scale's weighings at the end)"
fi
echo "How to read the log: README.md, section 'Reading the log'; kervale --help for the command."
