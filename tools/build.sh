#!/usr/bin/env bash
# Configures and builds one build type into build/<type>.
# Usage: tools/build.sh [Release|Debug|asan|tsan] [extra cmake args...]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
type="${1:-Release}"
shift || true
dir="$root/build/$(echo "$type" | tr '[:upper:]' '[:lower:]')"
extra=()
if [ "${CI:-}" = "true" ]; then extra+=(-DVELL_WERROR=ON); fi
cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" "${extra[@]}" "$@" >/dev/null
cmake --build "$dir"

