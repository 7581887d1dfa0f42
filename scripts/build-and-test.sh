#!/bin/bash
# Sets up a Debian 12 machine, builds both targets and runs every test.
#
#   scripts/build-and-test.sh
#
# Installs missing packages (as root, or through sudo), configures and builds the native
# (sanitized) and the Windows (mingw-w64, tests under Wine) targets and the fuzz targets, then runs
# every test of both targets and each fuzz target for a bounded time. Exits non-zero when anything
# fails. A second run installs nothing and rebuilds incrementally.
#
# Environment: ZELK_JOBS (parallel jobs, default: number of cores), ZELK_FUZZ_SECONDS (total time
# for all fuzz targets together, default 60), ZELK_LOOPBACK_SHIFT (moves the tests' loopback
# addresses, see README.md).
set -uo pipefail

cd "$(dirname "$0")/.."
ROOT=$PWD
JOBS=${ZELK_JOBS:-$(nproc)}
FUZZ_SECONDS=${ZELK_FUZZ_SECONDS:-60}

PACKAGES=(cmake ninja-build g++ googletest libgtest-dev libgmock-dev libbenchmark-dev
          g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-tools binutils-mingw-w64-x86-64
          wine64 libwine-dev clang libclang-rt-14-dev llvm lld util-linux python3)

install_missing_packages() {
    local missing=()
    for pkg in "${PACKAGES[@]}"; do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
            missing+=("$pkg")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "== installing: ${missing[*]}"
    local sudo=()
    [ "$(id -u)" -ne 0 ] && sudo=(sudo)
    "${sudo[@]}" apt-get update -q &&
        DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends \
            "${missing[@]}"
}

FAILED=()
step() {
    local name=$1
    shift
    echo "== $name"
    if ! "$@"; then
        echo "== FAILED: $name"
        FAILED+=("$name")
        return 1
    fi
}

run_fuzzers() {
    local list=build/fuzz/fuzzers.txt
    local fuzzers=()
    [ -f "$list" ] && mapfile -t fuzzers < <(grep -v '^$' "$list")
    if [ ${#fuzzers[@]} -eq 0 ]; then
        echo "no fuzz targets"
        return 0
    fi
    local each=$((FUZZ_SECONDS / ${#fuzzers[@]}))
    [ "$each" -lt 5 ] && each=5
    local status=0
    for name in "${fuzzers[@]}"; do
        local exe corpus seeds=()
        exe=$(find build/fuzz -type f -name "$name" -perm -u+x | head -n 1)
        corpus=build/fuzz/corpus/$name
        mkdir -p "$corpus"
        [ -d "tests/fuzz/corpus/$name" ] && seeds=("tests/fuzz/corpus/$name")
        echo "-- $name for ${each}s"
        if ! "$exe" -max_total_time="$each" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
            "$corpus" "${seeds[@]}" >"build/fuzz/$name.log" 2>&1; then
            tail -n 60 "build/fuzz/$name.log"
            status=1
        else
            grep -E "^(Done|stat::number_of_executed_units)" "build/fuzz/$name.log"
        fi
    done
    return $status
}

# GoogleTest's own counts of the last ctest run of a build tree.
print_test_case_counts() {
    local log=$1/Testing/Temporary/LastTest.log
    [ -f "$log" ] || return 0
    local ran passed failed
    ran=$(grep -hoE '^\[==========\] [0-9]+ tests? from [0-9]+ test suites? ran' "$log" |
        awk '{s += $2} END {print s + 0}')
    passed=$(grep -hoE '^\[  PASSED  \] [0-9]+' "$log" | awk '{s += $4} END {print s + 0}')
    failed=$(grep -hcE '^\[  FAILED  \] .*\(' "$log")
    echo "GoogleTest cases in $1: $ran ran, $passed passed, $failed failed"
}

configure() {
    cmake --preset "$1" >"build/configure-$1.log" 2>&1 || {
        cat "build/configure-$1.log"
        return 1
    }
}

step "install packages" install_missing_packages || exit 1
mkdir -p build

if step "configure native" configure native; then
    step "build native" cmake --build --preset native -j "$JOBS" &&
        step "test native" ctest --preset native -j "$JOBS"
    print_test_case_counts build/native
fi

if step "configure windows" configure windows; then
    step "build windows" cmake --build --preset windows -j "$JOBS" &&
        step "test windows" ctest --preset windows -j "$JOBS"
    print_test_case_counts build/windows
fi

if step "configure fuzz" configure fuzz; then
    step "build fuzz" cmake --build --preset fuzz -j "$JOBS" &&
        step "run fuzz targets" run_fuzzers
fi

if [ ${#FAILED[@]} -ne 0 ]; then
    echo "== FAILED steps: ${FAILED[*]}"
    exit 1
fi
echo "== all steps passed"
