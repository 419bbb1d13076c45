#!/usr/bin/env bash
# Builds the interface and the application, and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -d ui/node_modules ]; then
    (cd ui && npx vite build)
fi
# Configured after the interface build: the back end embeds ui/dist when it exists.
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELLARIS_TESTS=OFF
cmake --build build/release -j "$(nproc)"
exec build/release/vellaris "$@"
