#!/usr/bin/env bash
# A longer fuzzing run of every fuzz target (fuzz/*.cpp) with libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer, built with clang in build-fuzz/:
#   bash scripts/fuzz.sh                 # each target for 60 seconds
#   bash scripts/fuzz.sh 600 message     # 600 seconds, the named targets only
# New inputs that reach new code are kept in build-fuzz/corpus/<target>/ (the seeds in
# fuzz/corpus/ stay as they are; copy an input there to make it a seed that every test run
# replays). A crash leaves its input as build-fuzz/crash-* and stops with an error.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
shift || true
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
    targets=($(sed -n 's/^kervale_fuzz_target(\([a-z_]*\))$/\1/p' fuzz/CMakeLists.txt))
fi

source scripts/packages.sh
ensure_packages cmake ninja-build clang libclang-rt-14-dev

cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DKERVALE_FUZZ=ON \
    -DKERVALE_SANITIZE=address,undefined -DKERVALE_TESTS=OFF -DKERVALE_BENCH=OFF >/dev/null
cmake --build build-fuzz -j 2 --target "${targets[@]/#/fuzz_}"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
for target in "${targets[@]}"; do
    echo "== fuzz $target for ${seconds}s"
    mkdir -p "build-fuzz/corpus/$target"
    (cd build-fuzz && "./fuzz/fuzz_$target" -max_total_time="$seconds" -max_len=16384 \
        -print_final_stats=1 "corpus/$target" "../fuzz/corpus/$target")
done
echo "== no crash"
