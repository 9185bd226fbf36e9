#!/usr/bin/env bash
# Every test, three ways: a normal build (all tests), an AddressSanitizer + UndefinedBehavior-
# Sanitizer build (all tests), and a ThreadSanitizer build (the threaded and multi-process tests
# and the contract tests of the concurrent kernel objects, with only their programs built).
# Installs missing Debian packages when it can. Build folders: build/, build-asan/, build-tsan/.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=2  # the machine is shared: never more

source scripts/packages.sh

configure_and_build() {
    local folder=$1
    shift
    echo "== build $folder (at $SECONDS s)"
    cmake -S . -B "$folder" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
    cmake --build "$folder" -j "$jobs"
}

# The sanitizers' builds exist only to run the tests: -O1 with line tables is what their reports
# need, and builds in about half the time of -O2 with full debug information.
sanitized=(-DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG")

launcher=()  # what runs ctest: nothing, or setarch for ThreadSanitizer

run_tests() {
    local folder=$1
    shift
    echo "== tests $folder $* (at $SECONDS s)"
    "${launcher[@]}" ctest --test-dir "$folder" -j "$jobs" --output-on-failure --timeout 300 "$@"
}

ensure_packages cmake ninja-build g++ libgtest-dev libbenchmark-dev openjdk-17-jdk-headless \
    dpkg-dev pkgconf lintian systemd man-db lnav rsyslog rsyslog-relp
# package tests: dpkg-shlibdeps, pkg-config, lintian, systemd-analyze (which reads manual pages
# with man); tool tests: lnav, rsyslog with RELP, and syslog-ng unpacked beside it (it cannot be
# installed with rsyslog)
bash scripts/syslog-ng.sh

configure_and_build build
run_tests build

configure_and_build build-asan -DKERVALE_SANITIZE=address,undefined -DKERVALE_BENCH=OFF "${sanitized[@]}"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 run_tests build-asan

# ThreadSanitizer: the threaded and multi-process tests and the contract tests of the concurrent
# kernel objects. Only their programs are built (those of the process, tool and platform tests,
# and the bridge with its Java tests); the normal build's list of the same tests says whether
# one of them was left out.
tsan_labels='threaded|process'
tsan_names='^(SharedMemory|NamedMutex|Event|MailSlot|Thread|ProcessLock)(Test|Contract)\.|^(MailRingTest|KernelObjectsTest|MachineRootTest)\.'
echo "== build build-tsan (at $SECONDS s)"
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKERVALE_SANITIZE=thread \
    -DKERVALE_BENCH=OFF "${sanitized[@]}" >/dev/null
mapfile -t tsan_targets < <(ninja -C build-tsan -t targets all |
    sed -n 's/^\(\(process\|tools\|platform\)_[A-Za-z0-9]*_test\): phony$/\1/p')
cmake --build build-tsan -j "$jobs" --target "${tsan_targets[@]}" tarvinel nusquel tarvinel_java_tests
count_tests() {  # <build folder> <ctest selection...>: how many tests it selects
    ctest --test-dir "$1" -N "${@:2}" | sed -n 's/^Total Tests: //p'
}
for selection in "-L $tsan_labels" "-R $tsan_names"; do
    # shellcheck disable=SC2086  # the selection is an option and its value
    if [ "$(count_tests build $selection)" != "$(count_tests build-tsan $selection)" ]; then
        echo "ThreadSanitizer build: a program of the tests selected by $selection was not built" >&2
        exit 1
    fi
done
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
# ThreadSanitizer needs an address layout that high mmap randomisation can break; running without
# randomisation sidesteps that on any kernel.
if setarch "$(uname -m)" -R true 2>/dev/null; then
    launcher=(setarch "$(uname -m)" -R)
fi
run_tests build-tsan -L "$tsan_labels"
run_tests build-tsan -R "$tsan_names"
launcher=()

# --- Windows part --------------------------------------------------------------------------
# The Windows build and its tests under Wine live in scripts/test-windows.sh; it is run here
# once it exists.
if [ -f scripts/test-windows.sh ]; then
    bash scripts/test-windows.sh
fi

echo "== all tests passed in $SECONDS s"
