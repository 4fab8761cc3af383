#!/usr/bin/env bash
# Installs what the build and the tests need, on a Debian-like machine.
# Skips apt entirely when every package is already there, unless FORCE_APT=1.
set -euo pipefail

packages=(g++ cmake ninja-build pkg-config googletest libgtest-dev libgmock-dev
          libbenchmark-dev clang libclang-rt-14-dev locales
          libgmime-3.0-dev libmagic-dev file python3 python3-aiosmtpd
          libcurl4-openssl-dev libsecret-1-dev ca-certificates openssl postfix
          scdoc man-db groff-base dpkg-dev binutils lintian bash-completion
          libgtk-4-dev xvfb xdotool imagemagick)

missing=()
for p in "${packages[@]}"; do
    dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done

if [[ ${#missing[@]} -gt 0 || "${FORCE_APT:-0}" == 1 ]]; then
    sudo=""
    [[ $(id -u) -eq 0 ]] || sudo="sudo"
    $sudo apt-get update
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${packages[@]}"
fi
