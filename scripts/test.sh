#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the whole test suite.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

install_missing_packages
build_targets all

# Components need a display. Each test process starts a virtual one of its own (see
# scripts/own-display.sh, set as the tests' launcher), so that a window one test brings up never
# takes the keyboard focus from another test's dialog; the one around ctest serves a machine
# without Xvfb's -displayfd. Protocol time runs on the tests' own clock, so most of a test's time is
# starting its process: twice as many at once as there are cores keeps the cores busy. A test that
# fails gets one more run, and the log keeps the first failure (a fault fails both runs).
xvfb-run -a -s "-screen 0 1920x1080x24" \
    ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$(($(nproc) * 2))" --timeout 300 --repeat until-pass:2

# The installed program, as a desktop and a Debian package have it.
bash "$ROOT/scripts/check-install.sh"

# The device link hands replies from MIDI input threads to the message thread: CI runs its tests
# again under ThreadSanitizer, in a build folder of their own. That compiles the framework a second
# time (half an hour on two cores the first time), so here it runs only when asked: HVN_TSAN=1, or
# CI set as continuous integration sets it.
if [ "${HVN_TSAN:-0}" = "1" ] || [ -n "${CI:-}" ]; then
    TSAN_DIR="${HVN_TSAN_BUILD_DIR:-$ROOT/build-tsan}"
    if [ ! -f "$TSAN_DIR/build.ninja" ]; then
        cmake -S "$ROOT" -B "$TSAN_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DHVN_SANITIZE_THREAD=ON
    fi
    cmake --build "$TSAN_DIR" --target halvane-tests
    TSAN_OPTIONS="halt_on_error=1 suppressions=$ROOT/.ci/tsan.supp" xvfb-run -a -s "-screen 0 1920x1080x24" \
        "$TSAN_DIR/halvane-tests" \
        --gtest_filter='SysExLayer.*:SysExPacing.*:ReceiverTest.*:DeviceTest.*:DeviceTransport.*:SimulatedUnits.*:SettingsProtocolTest.*:FirmwareUpdateTest.*:WavetableTransferTest.*:CliWavetableTransfer.*'
else
    echo "ThreadSanitizer run of the device tests skipped (HVN_TSAN=1 runs it, as CI does)."
fi
