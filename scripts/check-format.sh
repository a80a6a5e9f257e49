#!/usr/bin/env bash
# Fails when a C++ file differs from the project's .clang-format, naming the file and the lines.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

install_missing_packages

cd "$ROOT"
git ls-files -z 'src/*.cpp' 'src/*.h' 'tests/*.cpp' 'tests/*.h' 'bench/*.cpp' 'bench/*.h' 'tools/*.cpp' 'tools/*.h' |
    xargs -0 clang-format --dry-run --Werror
echo "Formatting matches .clang-format"
