#!/usr/bin/env bash
# Builds the Debian packages from a configured build folder (default: build, as
# scripts/test.sh leaves it): postlane, and postlane-desktop where the desktop module is
# built. Lists what each holds and checks it with lintian, which must report no error (its
# warnings are shown). Prints the path of the postlane package last.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build}
cmake --build "$build" -j "$(nproc)"
mapfile -t packages < <(cd "$build" && cpack -G DEB |
                        sed -n 's/^CPack: - package: \(.*\) generated\.$/\1/p')
main=""
for package in "${packages[@]}"; do
    echo "== $package"
    dpkg-deb --info "$package" | sed -n '/Package:/,$p'
    dpkg-deb --contents "$package"
    echo "== lintian"
    lintian --fail-on error --tag-display-limit 0 "$package"
    [[ $(basename "$package") == postlane_* ]] && main=$package
done
echo "$main"
