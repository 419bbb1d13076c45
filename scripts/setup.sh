#!/usr/bin/env bash
# Installs everything the build, the application and the tests need on a fresh
# Debian 12 machine: Debian packages through apt-get, interface packages through npm ci.
set -euo pipefail
cd "$(dirname "$0")/.."

DEBIAN_PACKAGES=(
    # toolchain
    build-essential cmake ninja-build pkg-config git python3 clang-format clang-tidy lld
    # back-end libraries
    libsqlite3-dev nlohmann-json3-dev libfmt-dev libexpected-dev libpcre2-dev libboost-dev
    libyaml-cpp-dev libmd4c-dev libssl-dev libcurl4-openssl-dev libbrotli-dev brotli
    libglib2.0-dev libpng-dev libsecret-1-dev libnotify-dev libayatana-appindicator3-dev
    libfontconfig-dev libfreetype-dev
    # the system's CA store, which HTTPS requests verify peers against
    ca-certificates
    libxcb1-dev x11proto-dev
    # desktop host; xdg-utils: the opener's fallback (xdg-open)
    libgtk-3-dev libwebkit2gtk-4.1-dev xdg-utils
    # the web view plays attached videos through GStreamer: WebM, MP4 and MOV demuxing, H.264
    gstreamer1.0-plugins-good gstreamer1.0-libav
    # tests and benchmarks
    googletest libgmock-dev libgtest-dev libbenchmark-dev ripgrep python3-fonttools fontconfig
    xvfb xauth dbus dbus-x11 imagemagick gnome-keyring openbox libx11-dev libxtst-dev xclip
    python3-dbusmock xsettingsd strace poppler-utils gdb
    # link-preview tests: a network namespace with a documentation address of its own
    iproute2
    # the tiny embedding models' generator (backend/tests/fixtures/embedding)
    python3-onnx python3-numpy
    # interface tests
    nodejs chromium
)

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

missing=()
for package in "${DEBIAN_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
        missing+=("$package")
done
# Some images ship a Node.js that carries npm itself; Debian's npm would clash with it.
command -v npm >/dev/null 2>&1 || missing+=(npm)
if [ "${#missing[@]}" -gt 0 ]; then
    as_root apt-get update
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
fi

# npm packages: the interface, the native libraries the back end loads (sqlite-vec,
# ONNX Runtime),
# and the browser driver of the host's end-to-end test
# (playwright-core drives Debian's chromium and downloads no browser).
for folder in ui backend/third_party backend/tests/host/e2e backend/tests/agents; do
    if [ -f "$folder/package-lock.json" ]; then
        (cd "$folder" && npm ci --no-audit --no-fund)
    fi
done

if [ -d .git ] && [ -d scripts/hooks ]; then
    git config core.hooksPath scripts/hooks
fi
