#!/usr/bin/env bash
# The interface's checks. `unit`: types, lint, layout, unit tests and the build
# of ui/dist (which the back end embeds). `e2e`: the browser tests against the
# real back end behind the loopback test host. No argument: both.
set -euo pipefail
cd "$(dirname "$0")/.."

mode=${1:-all}
build=${VELLARIS_UI_BUILD:-build/ui}

if [ "$mode" = unit ] || [ "$mode" = all ]; then
    (
        cd ui
        [ -d node_modules ] || npm ci --no-audit --no-fund
        npx tsc --noEmit
        npx eslint . --max-warnings=0
        npx prettier --check .
        CI=${CI:-true} npx vitest run
        npx vite build
    )
fi

if [ "$mode" = e2e ] || [ "$mode" = all ]; then
    [ -f "$build/CMakeCache.txt" ] || cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug >/dev/null
    cmake --build "$build" -j "$(nproc)" --target vellaris-test-host vellaris-test-app vellaris-invoke
    # The test harness page (shared pieces mounted alone), served only by the test host.
    (cd ui && npx vite build --config vite.harness.config.ts --logLevel warn)
    # Browser files run side by side, one for every four cores and at most four, unless
    # VELLARIS_E2E_WORKERS says otherwise (each has its own host, folder and browser;
    # each browser with its host keeps about two cores busy, and the sanitizer build
    # of the host is slow to answer when starved). The desktop files always run after
    # them one at a time, since `xvfb-run -a` started at the same moment can pick the
    # same display.
    workers=${VELLARIS_E2E_WORKERS:-$(( $(nproc) / 4 ))}
    workers=$(( workers < 1 ? 1 : workers > 4 ? 4 : workers ))
    build_dir=$(cd "$build" && pwd)
    export VELLARIS_TEST_HOST="$build_dir/vellaris-test-host" VELLARIS_APP="$build_dir/vellaris-test-app"
    (cd ui && CI=${CI:-true} npx vitest run --config e2e/vitest.config.ts \
        --exclude 'e2e/desktop*.e2e.ts' --fileParallelism --maxWorkers="$workers")
    (cd ui && CI=${CI:-true} npx vitest run --config e2e/vitest.config.ts e2e/desktop)
fi
