#!/usr/bin/env bash
# Installs what is missing on a Debian machine and builds the connector into build/.
# Usage: scripts/setup.sh [--with-tests]
#   without --with-tests: what the program needs, and the program alone (preset "program");
#   with --with-tests: the test tools too, everything with its tests and benchmarks (preset "default"),
#   the Debian package that the tests check (preset "package", in build-package/), the Windows
#   build (cross-compiled with mingw-w64, tested under Wine; preset "windows", in build-windows/), and
#   the packaged Windows program with its installer (preset "windows-package", in build-windows-package/).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/install_missing.sh

with_tests=false
[[ "${1:-}" == "--with-tests" ]] && with_tests=true

# python3 and unicode-data: the build generates its Unicode tables from UnicodeData.txt. libx11-dev: the
# headers of libX11, which the program loads at run time (it links no X library). dpkg-dev: its
# dpkg-shlibdeps names the libraries in the Debian package that the README's package workflow builds.
packages=(g++ cmake ninja-build nlohmann-json3-dev xdotool python3 unicode-data libx11-dev dpkg-dev)
if $with_tests; then
  # The tests drive a real X server with a window manager and a terminal window, a real websocket
  # client and a real browser.
  packages+=(libgtest-dev libgmock-dev xvfb openbox xterm x11-utils python3-websockets chromium)
  # The Windows build: mingw-w64 with the POSIX thread model (std::thread), GoogleTest's sources to
  # build it for Windows, and Wine to run the Windows programs.
  packages+=(g++-mingw-w64-x86-64-posix googletest wine64)
  # The Windows installer: NSIS.
  packages+=(nsis)
  # The package tests: the desktop entry and package checkers, xdg-open and gio.
  packages+=(desktop-file-utils lintian xdg-utils libglib2.0-bin)
  # The manual page check, and openbox's XDG autostart runner (it needs python3-xdg) for the entry that
  # stays after the package is removed.
  packages+=(man-db python3-xdg)
  # A failed link's desktop notification: a session bus of the test's own with the dunst notification
  # daemon on it, read back with dunstctl (dbus-send, and busctl from systemd); gdbus sends it.
  packages+=(dunst dbus-daemon dbus-bin systemd)
  # The fuzz targets: clang with libFuzzer and the sanitizer runtimes.
  packages+=(clang-14 libclang-rt-14-dev)
fi

install_missing "${packages[@]}"

if $with_tests; then
  cmake --preset default >/dev/null
  cmake --build --preset default -j "$(nproc)"
  cmake --preset package >/dev/null
  cmake --build --preset package -j "$(nproc)"
  (cd build-package && cpack -G DEB >/dev/null)
  cmake --preset windows >/dev/null
  cmake --build --preset windows -j "$(nproc)"
  cmake --preset windows-package >/dev/null
  cmake --build --preset windows-package -j "$(nproc)"
else
  cmake --preset program >/dev/null
  cmake --build --preset program -j "$(nproc)"
fi
