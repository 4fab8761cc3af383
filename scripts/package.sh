#!/usr/bin/env bash
# Builds the Debian package from a configured build folder (default: build, as
# scripts/test.sh leaves it), lists what it holds and checks it with lintian, which must
# report no error (its warnings are shown). Prints the package's path last.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build}
cmake --build "$build" -j "$(nproc)"
(cd "$build" && cpack -G DEB >/dev/null)
package=$(ls -t "$build"/postlane_*.deb | head -n 1)
echo "== $package"
dpkg-deb --info "$package" | sed -n '/Package:/,$p'
dpkg-deb --contents "$package"
echo "== lintian"
lintian --fail-on error --tag-display-limit 0 "$package"
echo "$package"
