#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

install_missing_packages
build_targets HalvaneTool halvane-cli
exec "$BUILD_DIR/HalvaneTool" "$@"
