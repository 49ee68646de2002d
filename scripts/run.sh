#!/usr/bin/env bash
# Builds finvoice-split and runs it in the current folder; arguments go to the tool.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release -DFVS_TESTS=OFF >/dev/null
cmake --build "$root/build" --target finvoice-split -j "$(nproc)" >/dev/null
exec "$root/build/finvoice-split" "$@"
