#!/usr/bin/env bash
# Installs what is missing, builds the Release tree and starts the application.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/tools/install-deps.sh"
bash "$root/tools/build.sh" Release >/dev/null
exec "$root/build/release/app/kestrine" "$@"
