#!/usr/bin/env bash
# Installs what is missing, builds, and makes the release into dist/: the
# Debian package, and the portable zip and the installer for Windows, of the
# version the CMake project holds. The programs are those of build/ and
# build-windows/, which ./test.sh tests.
set -euo pipefail
cd "$(dirname "$0")/.."
# CPack finds the programs' libraries with dpkg-shlibdeps and file.
scripts/windows-build.sh nsis file
cmake --build build-windows --target windows-release >> build-windows.log 2>&1 \
    || { tail -50 build-windows.log; exit 1; }

rm -rf dist
cpack --config build/CPackConfig.cmake -B dist/cpack > build-release.log 2>&1 || { cat build-release.log; exit 1; }
mv dist/cpack/*.deb dist/
rm -rf dist/cpack
cp build-windows/release/*.zip build-windows/release/*-setup.exe dist/
echo "Made into dist/:"
ls -l dist
