#!/usr/bin/env bash
# Installs what is missing, builds the Release tree and runs every test.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/tools/install-deps.sh"
bash "$root/tools/build.sh" Release
cd "$root/build/release"
jobs="$(nproc)"
QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j "$jobs" "$@"
