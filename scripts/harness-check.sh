#!/usr/bin/env bash
# The wavetable round trip on a real Linux kernel: upload the factory set to a USB-MIDI Zephra
# inside a qemu guest, read it back and compare. Runs when the ALSA harness sits beside the project
# (../shared/alsa-harness, or HVN_ALSA_HARNESS); says that it skipped otherwise.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

HARNESS="${HVN_ALSA_HARNESS:-$ROOT/../shared/alsa-harness}"

if [ ! -x "$HARNESS/harness.sh" ]; then
    echo "Real-kernel round trip skipped: no ALSA harness at $HARNESS"
    exit 0
fi

for f in halvane-cli ZephraFactorySet.hvnwt; do
    if [ ! -f "$BUILD_DIR/$f" ]; then
        echo "Real-kernel round trip: $BUILD_DIR/$f is missing (build first)" >&2
        exit 1
    fi
done

echo "Real-kernel round trip (qemu, stock kernel settings):"
"$HARNESS/harness.sh" --add "$BUILD_DIR/halvane-cli:/usr/bin/halvane-cli" \
    --add "$BUILD_DIR/ZephraFactorySet.hvnwt:/factory.hvnwt" -- \
    sh /harness/tests/wavetable-roundtrip.sh /factory.hvnwt
