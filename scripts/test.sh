#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the whole test suite.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

install_missing_packages
build_targets all

# Components need a display; a private virtual one keeps the tests off the user's screen.
xvfb-run -a -s "-screen 0 1920x1080x24" \
    ctest --test-dir "$BUILD_DIR" --output-on-failure -j 2 --timeout 300

# The installed program, as a desktop and a Debian package have it.
bash "$ROOT/scripts/check-install.sh"
