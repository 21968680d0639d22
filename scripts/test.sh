#!/usr/bin/env bash
# Installs what is missing, builds the client and runs every test.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/deps.sh"
cd "$project_root"

build_dir="$project_root/build"
configure_build "$build_dir"
cmake --build "$build_dir"
ctest --test-dir "$build_dir" --output-on-failure --no-tests=error -j "$(nproc)"

# Sanitizers, a Valgrind session and a short fuzzing run, over the same tree.
BUILD_DIR="$build_dir" bash "$project_root/scripts/checks.sh"
