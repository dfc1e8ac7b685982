#!/usr/bin/env bash
# Makes the release (scripts/release.sh) and tries each artefact as a user
# would have it: the Debian package unpacked into a scratch root, where every
# file must be in its place and its korrin-sim must answer, and checked by
# lintian; the Windows installer run silently under Wine in a scratch prefix,
# its programs started, then uninstalled, which must leave the prefix as it
# found it. Fails when the tools cannot be installed. The release holds the
# Windows programs, so KORRIN_SKIP_WINDOWS=1 leaves these tests out too.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/wine-packages.sh
if [[ ${KORRIN_SKIP_WINDOWS:-} == 1 ]]; then
    echo "== Release tests left out (KORRIN_SKIP_WINDOWS=1)"
    exit 0
fi
tools=(lintian nsis file unzip "${wine_packages[@]}" xdotool imagemagick)
if ! scripts/install-packages.sh "${tools[@]}"; then
    echo "FAILED: could not install ${tools[*]}; KORRIN_SKIP_WINDOWS=1 leaves the release tests out" >&2
    exit 1
fi
scripts/release.sh
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/CMakeCache.txt)
scratch=$(mktemp -d)
simulator=""
display=""
cleanup() {
    [[ -z $simulator ]] || kill "$simulator" 2>/dev/null || true
    [[ -z ${WINEPREFIX:-} ]] || wineserver -k 2>/dev/null || true
    [[ -z $display ]] || kill "$display" 2>/dev/null || true
    rm -rf "$scratch"
}
trap cleanup EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }

# Starts a simulated unit (the command given) on a free loopback port and
# sets `port` to it, as the unit prints it.
start_simulator() {
    "$@" --address 127.0.0.1 --port 0 > "$scratch/simulator.log" 2>&1 &
    simulator=$!
    port=""
    for _ in $(seq 300); do
        port=$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$scratch/simulator.log")
        [[ -n $port ]] && return
        sleep 0.1
    done
    fail "$* did not start listening: $(cat "$scratch/simulator.log")"
}
stop_simulator() { kill "$simulator"; wait "$simulator" 2>/dev/null || true; simulator=""; }
# The unit on $port must answer an identification request, asked by the
# korrin-cli given after the description, as a KV-10.
expect_identification() {
    local what=$1 answer
    shift
    answer=$("$@" identify "127.0.0.1:$port" | tr -d '\r') || fail "$what: no identification: $answer"
    grep -qx "model KV-10" <<< "$answer" || fail "$what answered: $answer"
}

echo "== The Debian package"
deb="dist/korrin_${version}_amd64.deb"
root="$scratch/root"
dpkg-deb -x "$deb" "$root"
expected="usr/bin/korrin
usr/bin/korrin-cli
usr/bin/korrin-sim
usr/share/applications/korrin.desktop
usr/share/doc/korrin/changelog.gz
usr/share/doc/korrin/copyright
usr/share/icons/hicolor/16x16/apps/korrin.png
usr/share/icons/hicolor/32x32/apps/korrin.png
usr/share/icons/hicolor/48x48/apps/korrin.png
usr/share/man/man1/korrin-cli.1.gz
usr/share/man/man1/korrin-sim.1.gz
usr/share/man/man1/korrin.1.gz"
[[ $(cd "$root" && find . -type f | sed 's|^\./||' | sort) == "$expected" ]] \
    || fail "the package holds: $(cd "$root" && find . -type f)"
for pixels in 16 32 48; do
    file "$root/usr/share/icons/hicolor/${pixels}x${pixels}/apps/korrin.png" | grep -q "PNG image data, $pixels x $pixels" \
        || fail "the ${pixels}-pixel icon is not a ${pixels}x${pixels} PNG"
done
dpkg-deb -f "$deb" Depends | grep -q "libqt6widgets6" || fail "the package does not depend on Qt"
start_simulator "$root/usr/bin/korrin-sim"
expect_identification "the packaged korrin-sim and korrin-cli" "$root/usr/bin/korrin-cli"
stop_simulator
# Every warning lintian could give is dealt with in docs/packaging.md; an
# error fails the release.
lintian --fail-on error "$deb" 2>&1 | { grep -v "running with root privileges" || true; } | sed 's/^/lintian: /'
echo "The package's files are in place, its korrin-sim answers, lintian finds no error"

echo "== The Windows installer under Wine"
setup="dist/korrin-${version}-setup.exe"
# The installer's properties: its version resource, in UTF-16.
properties=$(strings -el "$setup")
grep -A1 -x ProductVersion <<< "$properties" | grep -qx "$version" || fail "the installer's product version is not $version"
grep -A1 -x CompanyName <<< "$properties" | grep -q "Korrin developers" || fail "the installer names no publisher"
# One virtual display for every Wine program of the scratch prefix: Wine
# binds its desktop to the display of the first program that shows a window.
Xvfb -displayfd 3 -screen 0 640x640x24 -nolisten tcp 3> "$scratch/display" 2> /dev/null &
display=$!
for _ in $(seq 300); do [[ -s $scratch/display ]] && break; sleep 0.1; done
[[ -s $scratch/display ]] || fail "Xvfb did not start"
export DISPLAY=":$(cat "$scratch/display")"
export KORRIN_WINE_PREFIX="$scratch/wine"
source scripts/wine-env.sh

echo "== The portable zip under Wine"
unzip -q "dist/korrin-${version}-windows-x64.zip" -d "$scratch/zip"
portable="$scratch/zip/korrin-${version}"
start_simulator build/simulator/korrin-sim
expect_identification "the zip's korrin-cli.exe" wine "$portable/korrin-cli.exe"
stop_simulator
start_simulator wine "$portable/korrin-sim.exe"
expect_identification "the zip's korrin-sim.exe" build/korrin-cli
stop_simulator
echo "The zip's korrin-cli.exe and korrin-sim.exe talk to their Linux builds"

windows_folder() { winepath -u "$(wine cmd /c echo "%$1%" | tr -d '\r')"; }
programs="$(windows_folder LOCALAPPDATA)/Programs/Korrin"
start_menu="$(windows_folder APPDATA)/Microsoft/Windows/Start Menu/Programs"
snapshot() { (cd "$WINEPREFIX" && find drive_c -path "*/Temp" -prune -o -print | sort); }
snapshot > "$scratch/before"

wine "$setup" /S
wineserver -w
for program in korrin.exe korrin-sim.exe korrin-cli.exe README.txt uninstall.exe; do
    [[ -f "$programs/$program" ]] || fail "the installer put no $program into $programs"
done
[[ -f "$start_menu/Korrin.lnk" ]] || fail "no Start-menu entry for the console"
entry=$(wine reg query 'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Korrin' | tr -d '\r')
grep -q "DisplayVersion.*$version" <<< "$entry" || fail "the uninstall entry says: $entry"
grep -q "Publisher.*Korrin" <<< "$entry" || fail "the uninstall entry names no publisher: $entry"

start_simulator build/simulator/korrin-sim
expect_identification "the installed korrin-cli.exe" wine "$programs/korrin-cli.exe"
stop_simulator
start_simulator wine "$programs/korrin-sim.exe"
expect_identification "the installed korrin-sim.exe" build/korrin-cli
screenshot="$PWD/build-windows/installed-korrin-screenshot.png"
scripts/demo-headless.sh "$screenshot" "$port" wine "$programs/korrin.exe" \
    || fail "the installed korrin.exe did not start and connect"
stop_simulator
echo "Installed, korrin-cli.exe and korrin-sim.exe talk to their Linux builds, korrin.exe connects (screenshot: $screenshot)"

wine "$programs/uninstall.exe" /S
wineserver -w
[[ ! -e $programs ]] || fail "the uninstaller left $programs"
diff "$scratch/before" <(snapshot) || fail "the uninstaller left the files above"
! wine reg query 'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Korrin' > /dev/null 2>&1 \
    || fail "the uninstaller left its registry entry"
echo "Uninstalled: nothing left behind"
