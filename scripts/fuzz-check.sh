#!/usr/bin/env bash
# Builds the five fuzz targets (tests/fuzz) with clang and the sanitizers and runs each for a few
# seconds on its corpus: the seeds the program's own writers make plus what earlier runs kept. A
# regression run, not a search: tests/fuzz/README.md says how to fuzz for longer.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

FUZZ_DIR="${HVN_FUZZ_BUILD_DIR:-$ROOT/build-fuzz}"
SECONDS_PER_TARGET="${HVN_FUZZ_SECONDS:-10}"

install_missing_packages "${FUZZ_PACKAGES[@]}"

if [ ! -f "$FUZZ_DIR/build.ninja" ]; then
    CC=clang CXX=clang++ cmake -S "$ROOT" -B "$FUZZ_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHVN_FUZZ=ON
fi
cmake --build "$FUZZ_DIR" --target hvn-fuzzers

cd "$FUZZ_DIR"
rm -rf seeds
./hvn-fuzz-seeds seeds

# target, corpus folder, largest input
TARGETS=(
    "FuzzSetReader set 8192"
    "FuzzFirmwareParser firmware 4096"
    "FuzzAudioImport import 8192"
    "FuzzSettingsFile settings 4096"
    "FuzzUnitReplies replies 1024"
)

for entry in "${TARGETS[@]}"; do
    read -r target corpus maxLen <<<"$entry"
    mkdir -p "corpus/$corpus" "findings/$target"
    seeds=()
    if [ -d "seeds/$corpus" ]; then
        seeds=("seeds/$corpus")
    fi

    log="findings/$target/run.log"
    # A finding is written into findings/ and fails the run; the log's last lines say what it was.
    if ! "./$target" -jobs=1 -max_total_time="$SECONDS_PER_TARGET" -max_len="$maxLen" -print_final_stats=1 \
        -artifact_prefix="findings/$target/" "corpus/$corpus" "${seeds[@]}" >"$log" 2>&1; then
        tail -n 40 "$log" >&2
        echo "$target found a fault: see $FUZZ_DIR/findings/$target" >&2
        exit 1
    fi

    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    echo "$target: ${runs:-?} runs in ${SECONDS_PER_TARGET} s, corpus $(find "corpus/$corpus" -type f | wc -l) inputs"
done
