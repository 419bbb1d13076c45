#!/usr/bin/env bash
# Fails when a tracked C++ file differs from .clang-format's layout.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files -co --exclude-standard -- 'backend/*.cpp' 'backend/*.hpp')
[ "${#files[@]}" -eq 0 ] || clang-format --dry-run --Werror "${files[@]}"
