#!/usr/bin/env bash
# Builds the engine in release mode. The server program does not exist yet:
# once it does, this script starts it (main port 12005, administration port 12006).
set -euo pipefail
cd "$(dirname "$0")"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DVESKAR_BUILD_TESTS=OFF
cmake --build build
echo "The engine library is built (build/libveskar.a); the server program is not written yet."
