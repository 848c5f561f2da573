#!/bin/sh
# Builds the vault core and the libFuzzer targets with clang (ASan + UBSan)
# into a directory of their own and runs each target for SECONDS seconds,
# starting from the checked-in corpus and the test fixtures (tests/fixtures,
# copied into OUT/seeds at each run, so the corpus holds no copies of them). A crash, leak, sanitizer report or
# timeout fails the run; the input that caused it is left in OUT/artifacts.
#
#   tests/fuzz/run_fuzz.sh SECONDS [OUT]      (OUT defaults to build/fuzz)
#
# FUZZ_TARGETS picks targets (default "decrypt payload argon2 import"); FUZZ_ARGS passes
# extra libFuzzer flags. Without clang or libFuzzer it skips and exits 0.
set -eu

seconds=${1:?usage: run_fuzz.sh SECONDS [OUT]}
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
out=${2:-$root/build/fuzz}
targets=${FUZZ_TARGETS:-decrypt payload argon2 import}
cxx=${FUZZ_CXX:-}

skip() {
    echo "SKIP fuzzing: $*"
    exit 0
}

if [ -z "$cxx" ]; then
    for c in clang++ clang++-14; do
        if command -v "$c" >/dev/null 2>&1; then cxx=$c; break; fi
    done
fi
[ -n "$cxx" ] || skip "clang++ is not installed (apt-get install clang libfuzzer-14-dev)"
command -v ninja >/dev/null 2>&1 || skip "ninja is not installed"
command -v pkg-config >/dev/null 2>&1 || skip "pkg-config is not installed"
deps_cflags=$(pkg-config --cflags libargon2 icu-uc 2>/dev/null) ||
    skip "libargon2 or ICU development files missing"
deps_libs=$(pkg-config --libs libargon2 icu-uc)

mkdir -p "$out"
probe="$out/probe.cpp"
printf '%s\n' '#include <cstddef>' '#include <cstdint>' \
    'extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t*, std::size_t) { return 0; }' >"$probe"
"$cxx" -fsanitize=fuzzer,address,undefined "$probe" -o "$out/probe" >"$out/probe.log" 2>&1 \
    || skip "$cxx cannot build a libFuzzer target (apt-get install libfuzzer-14-dev)"

san="-fsanitize=address,undefined -fno-sanitize-recover=all"
{
    echo "cxx = $cxx"
    echo "cxxflags = -std=c++20 -O1 -g -fno-omit-frame-pointer -fPIC $san -I$root/src -I$root/tests $deps_cflags"
    echo "libs = $deps_libs -lcrypto -pthread"
    echo 'rule cxx'
    echo '  command = $cxx -MD -MF $out.d $cxxflags $extra -c $in -o $out'
    echo '  depfile = $out.d'
    echo '  deps = gcc'
    echo 'rule link'
    echo "  command = \$cxx -fsanitize=fuzzer $san \$in -o \$out \$libs"
    core_objs=
    for src in "$root"/src/core/*.cpp "$root"/src/core/*/*.cpp; do
        # The program's own free() would stand in for the sanitizer's.
        [ "$(basename "$src")" = heap_wipe.cpp ] && continue
        rel=${src#"$root"/src/core/}
        obj="core/$(echo "${rel%.cpp}" | tr / _).o"
        # As in CMakeLists.txt: only these may use the wider instruction sets.
        case "$rel" in
            argon2/compress_avx2.cpp) isa=-mavx2 ;;
            argon2/compress_avx512.cpp) isa=-mavx512f ;;
            *) isa= ;;
        esac
        echo "build $obj: cxx $src"
        echo "  extra = -fsanitize=fuzzer-no-link $isa"
        core_objs="$core_objs $obj"
    done
    for t in $targets; do
        echo "build fuzz_$t.o: cxx $here/fuzz_$t.cpp"
        echo "  extra = -fsanitize=fuzzer-no-link"
        echo "build fuzz_$t: link fuzz_$t.o$core_objs"
    done
} >"$out/build.ninja"
ninja -C "$out" --quiet

# The fixtures each target reads: vault files and their plaintexts for the
# decryption, plaintexts for the payload reader, other managers' exports for
# the import.
fixtures="$root/tests/fixtures"
rm -rf "$out/seeds"
mkdir -p "$out/seeds/decrypt" "$out/seeds/payload" "$out/seeds/import" "$out/seeds/argon2"
cp "$fixtures"/*.lkwr "$fixtures"/*.json "$out/seeds/decrypt/"
cp "$fixtures"/*.json "$out/seeds/payload/"
cp "$fixtures"/import/* "$out/seeds/import/"

status=0
for t in $targets; do
    work="$out/corpus/$t"
    arts="$out/artifacts/$t/"
    seeds="$out/seeds/$t"
    mkdir -p "$work" "$arts" "$seeds"
    log="$out/fuzz_$t.log"
    echo "fuzz_$t: ${seconds}s from $(find "$here/corpus/$t" "$seeds" -type f | wc -l) seed inputs"
    # New inputs go to the first (scratch) corpus; the others are only read.
    if "$out/fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -max_len=8192 -print_final_stats=1 -artifact_prefix="$arts" ${FUZZ_ARGS:-} \
        "$work" "$here/corpus/$t" "$seeds" >"$log" 2>&1; then
        runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
        cov=$(grep -E '^#[0-9]+' "$log" | tail -n 1 | sed -n 's/.*\(cov: [0-9]*\).*/\1/p')
        echo "fuzz_$t: ${runs:-?} executions, ${cov:-cov: ?}, no findings"
    else
        status=1
        echo "fuzz_$t: FINDING (log $log, input in $arts)"
        tail -n 60 "$log"
    fi
done
exit $status
