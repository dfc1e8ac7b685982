#!/usr/bin/env bash
# Makes the release (scripts/release.sh) and tries each artefact as a user
# would have it: the two Debian packages unpacked into scratch roots, where
# every file must be in its place, korrin-tools must need no Qt, its
# korrin-sim must answer korrin-cli and korrin-exporter, its services must
# pass systemd-analyze, its korrin-bridge, run as its service runs it, must
# count a korrin-sim unit exactly across a SIGKILL, its maintainer scripts
# must leave nothing behind, and both are checked by lintian; the Prometheus
# examples checked against the packaged exporter and bridge; the zip's programs,
# korrin-exporter.exe among them, tried under Wine; the Windows installer run
# silently under Wine in a scratch prefix, its programs started, then
# uninstalled, which must leave the prefix as it found it. Fails when the
# tools cannot be installed. The release holds the Windows programs, so
# KORRIN_SKIP_WINDOWS=1 leaves these tests out too.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/wine-packages.sh
if [[ ${KORRIN_SKIP_WINDOWS:-} == 1 ]]; then
    echo "== Release tests left out (KORRIN_SKIP_WINDOWS=1)"
    exit 0
fi
tools=(lintian nsis file unzip curl python3 "${wine_packages[@]}" xdotool imagemagick)
if ! scripts/install-packages.sh "${tools[@]}"; then
    echo "FAILED: could not install ${tools[*]}; KORRIN_SKIP_WINDOWS=1 leaves the release tests out" >&2
    exit 1
fi
scripts/release.sh
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/CMakeCache.txt)
scratch=$(mktemp -d)
simulator=""
exporter=""
bridge=""
notify_listener=""
display=""
cleanup() {
    [[ -z $simulator ]] || kill "$simulator" 2>/dev/null || true
    [[ -z $exporter ]] || kill "$exporter" 2>/dev/null || true
    [[ -z $bridge ]] || kill -KILL "$bridge" 2>/dev/null || true
    [[ -z $notify_listener ]] || kill "$notify_listener" 2>/dev/null || true
    [[ -z ${WINEPREFIX:-} ]] || wineserver -k 2>/dev/null || true
    [[ -z $display ]] || kill "$display" 2>/dev/null || true
    rm -rf "$scratch"
}
trap cleanup EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }

# The port that a program of ours, writing to the log given, says it listens
# on, once it has said so; or, with words given, the port it names after
# them ("control on").
listening_port() {
    local log=$1 words=${2:-listening on} found
    for _ in $(seq 300); do
        found=$(grep -m1 -o "$words 127\.0\.0\.1:[0-9]*" "$log" | cut -d: -f2 || true)
        [[ -n $found ]] && { echo "$found"; return; }
        sleep 0.1
    done
    return 1
}
# Starts a simulated unit (the command given) on a free loopback port and
# sets `port` to it, as the unit prints it.
start_simulator() {
    "$@" --address 127.0.0.1 --port 0 > "$scratch/simulator.log" 2>&1 &
    simulator=$!
    port=$(listening_port "$scratch/simulator.log") || fail "$* did not start listening: $(cat "$scratch/simulator.log")"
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
# Starts a korrin-exporter (the command given) on a free loopback port and
# sets `exporter_port` to it, as the exporter prints it.
start_exporter() {
    "$@" --listen 127.0.0.1:0 > "$scratch/exporter.log" 2>&1 &
    exporter=$!
    exporter_port=$(listening_port "$scratch/exporter.log") ||
        fail "$* did not start listening: $(cat "$scratch/exporter.log")"
}
stop_exporter() { kill "$exporter"; wait "$exporter" 2>/dev/null || true; exporter=""; }
# The exporter on $exporter_port, asked for the unit on $port, must answer
# 200 with the unit's model.
expect_probe() {
    local what=$1 status
    status=$(curl -s -o "$scratch/probe" -w '%{http_code}' \
        "http://127.0.0.1:$exporter_port/probe?target=127.0.0.1:$port") || true
    [[ $status == 200 ]] || fail "$what answered $status: $(cat "$scratch/probe")"
    grep -qx 'korrin_unit_info{model="KV-10",unit_id="1"} 1' "$scratch/probe" \
        || fail "$what answered without korrin_unit_info: $(cat "$scratch/probe")"
}

echo "== The Debian packages"
console_deb="dist/korrin_${version}_amd64.deb"
tools_deb="dist/korrin-tools_${version}_amd64.deb"
console_root="$scratch/console"
root="$scratch/tools"
dpkg-deb -x "$console_deb" "$console_root"
dpkg-deb -x "$tools_deb" "$root"
files_of() { (cd "$1" && find . -type f | sed 's|^\./||' | sort); }
expected="usr/bin/korrin
usr/share/applications/korrin.desktop
usr/share/doc/korrin/changelog.gz
usr/share/doc/korrin/copyright
usr/share/icons/hicolor/16x16/apps/korrin.png
usr/share/icons/hicolor/32x32/apps/korrin.png
usr/share/icons/hicolor/48x48/apps/korrin.png
usr/share/man/man1/korrin.1.gz"
[[ $(files_of "$console_root") == "$expected" ]] || fail "korrin holds: $(files_of "$console_root")"
expected="etc/default/korrin-exporter
etc/korrin/bridge.toml
lib/systemd/system/korrin-bridge.service
lib/systemd/system/korrin-exporter.service
usr/bin/korrin-bridge
usr/bin/korrin-cli
usr/bin/korrin-exporter
usr/bin/korrin-sim
usr/share/doc/korrin-tools/changelog.gz
usr/share/doc/korrin-tools/copyright
usr/share/man/man1/korrin-bridge.1.gz
usr/share/man/man1/korrin-cli.1.gz
usr/share/man/man1/korrin-exporter.1.gz
usr/share/man/man1/korrin-sim.1.gz"
[[ $(files_of "$root") == "$expected" ]] || fail "korrin-tools holds: $(files_of "$root")"
for pixels in 16 32 48; do
    file "$console_root/usr/share/icons/hicolor/${pixels}x${pixels}/apps/korrin.png" | grep -q "PNG image data, $pixels x $pixels" \
        || fail "the ${pixels}-pixel icon is not a ${pixels}x${pixels} PNG"
done
dpkg-deb -f "$console_deb" Depends | grep -q "libqt6widgets6" || fail "korrin does not depend on Qt"
dpkg-deb -f "$tools_deb" Depends | grep -q "libmosquitto1" || fail "korrin-tools does not depend on libmosquitto"
# A headless server takes korrin-tools without Qt: neither the package nor
# any of its programs may name it.
! dpkg-deb -f "$tools_deb" Depends Pre-Depends Recommends | grep -qi "qt" \
    || fail "korrin-tools depends on Qt: $(dpkg-deb -f "$tools_deb" Depends Recommends)"
for program in "$root"/usr/bin/*; do
    ! objdump -p "$program" | grep "NEEDED" | grep -qi "qt" || fail "$program links Qt"
done
conffiles="/etc/default/korrin-exporter
/etc/korrin/bridge.toml"
[[ $(dpkg-deb -I "$tools_deb" conffiles) == "$conffiles" ]] \
    || fail "the conffiles of korrin-tools are not $conffiles: $(dpkg-deb -I "$tools_deb" conffiles)"
start_simulator "$root/usr/bin/korrin-sim"
expect_identification "the packaged korrin-sim and korrin-cli" "$root/usr/bin/korrin-cli"
start_exporter "$root/usr/bin/korrin-exporter"
expect_probe "the packaged korrin-exporter"
stop_exporter
stop_simulator

# The services as systemd reads them, with the unpacked programs and manual
# pages in place of the installed ones. systemd is small, and inert where it
# is not the init; where it cannot be had, the check is left out with a note.
services=(korrin-exporter.service korrin-bridge.service)
# systemd-analyze verify ends with status 0 after a setting it cannot take,
# which it ignores and names: a word from it is a fault too.
verify_unit() {
    local said
    said=$(MANPATH="$root/usr/share/man" systemd-analyze verify "$1" 2>&1) && [[ -z $said ]] \
        || fail "systemd-analyze verify finds fault with $2: $said"
    echo "systemd-analyze verify finds no fault with $2"
}
if scripts/install-packages.sh systemd > "$scratch/systemd.log" 2>&1 && command -v systemd-analyze > /dev/null; then
    mkdir "$scratch/service"
    for service in "${services[@]}"; do
        sed "s|=/usr/bin/|=$root/usr/bin/|" "$root/lib/systemd/system/$service" > "$scratch/service/$service"
        verify_unit "$scratch/service/$service" "$service"
    done
    # The address filter docs/bridge.md gives for a PLC and the fleet's
    # database on other machines, its networks here loopback ones, and the
    # credentials of the MQTT broker's and the database's passwords.
    filtered="$scratch/service/korrin-bridge-filtered.service"
    { cat "$scratch/service/korrin-bridge.service"
      printf '[Service]\nIPAddressDeny=any\nIPAddressAllow=localhost\nIPAddressAllow=127.0.1.0/24 127.0.2.0/24 127.0.0.5 127.0.0.6\n'
      printf 'LoadCredential=mqtt-password:/etc/korrin/mqtt-password\nLoadCredential=fleet-password:/etc/korrin/fleet-password\n'
    } > "$filtered"
    verify_unit "$filtered" "korrin-bridge.service, its address filter and credentials"
else
    echo "Note: systemd could not be installed; the services were not verified ($(tail -1 "$scratch/systemd.log"))"
fi

# korrin-bridge as its service runs it, where systemd is not the init: the
# program and configuration of the unit's ExecStart, under a user id of
# systemd's dynamic range that no account has, without privileges, with the
# unit's umask, in /, with a fresh state folder of that user's and no
# environment but what systemd gives. A notify socket of the test's own
# takes what it tells systemd.
echo "== korrin-bridge tried as installed"
bridge_unit="$root/lib/systemd/system/korrin-bridge.service"
unit_setting() { sed -n "s/^$1=//p" "$bridge_unit" | tail -1; }
# A time setting of the unit in whole seconds.
unit_seconds() {
    local value
    value=$(unit_setting "$1")
    [[ $value =~ ^([0-9]+)s?$ ]] || fail "the bridge's $1 is not in whole seconds: $value"
    echo "${BASH_REMATCH[1]}"
}
read -r -a exec_start <<< "$(unit_setting ExecStart)"
[[ ${#exec_start[@]} == 3 && ${exec_start[1]} == --config ]] \
    || fail "the bridge's ExecStart is not PROGRAM --config FILE: ${exec_start[*]}"
bridge_program="$root${exec_start[0]}"
bridge_config="$root${exec_start[2]}"
[[ -x $bridge_program && -f $bridge_config ]] || fail "the package has no ${exec_start[0]} or no ${exec_start[2]}"
watchdog_seconds=$(unit_seconds WatchdogSec)
stop_seconds=$(unit_seconds TimeoutStopSec)

# Polls the command given every tenth of a second for as many seconds as
# given, until it succeeds.
within() {
    local seconds=$1 _
    shift
    for _ in $(seq $((seconds * 10))); do
        "$@" && return 0
        sleep 0.1
    done
    return 1
}
# The file as installed names no unit; its example, uncommented, is taken.
checked=$("$bridge_program" --config "$bridge_config" --check 2>&1) && grep -q ": 0 units," <<< "$checked" \
    || fail "the packaged ${exec_start[2]}: $checked"
sed 's/^#\([^ ]\)/\1/' "$bridge_config" > "$scratch/bridge-example.toml"
checked=$("$bridge_program" --config "$scratch/bridge-example.toml" --check 2>&1) && grep -q ": 1 unit," <<< "$checked" \
    || fail "the example of the packaged ${exec_start[2]}, uncommented: $checked"
echo "${exec_start[2]} as packaged names no unit; its example, uncommented, is taken"
# A configuration it cannot take ends it with the status that stops systemd
# from starting it again and again.
printf 'no_such_key = 1\n' > "$scratch/bridge-wrong.toml"
status=0
"$bridge_program" --config "$scratch/bridge-wrong.toml" > "$scratch/bridge-wrong.log" 2>&1 || status=$?
[[ $status == "$(unit_setting RestartPreventExitStatus)" ]] \
    || fail "a wrong configuration ended the bridge with status $status: $(cat "$scratch/bridge-wrong.log")"
echo "A wrong configuration ends it with status $status, on which the service is not restarted"

bridge_uid=""
for uid in $(seq 61184 65519); do
    if ! getent passwd "$uid" > /dev/null && ! getent group "$uid" > /dev/null; then
        bridge_uid=$uid
        break
    fi
done
[[ -n $bridge_uid ]] || fail "every user id of systemd's dynamic range is taken"
[[ $(id -u) == 0 ]] || fail "trying korrin-bridge as its service runs it takes root, to run it as user $bridge_uid"
as_bridge_user=(setpriv --reuid="$bridge_uid" --regid="$bridge_uid" --clear-groups --no-new-privs)
chmod o+x "$scratch"
"${as_bridge_user[@]}" test -x "$bridge_program" \
    || fail "user $bridge_uid cannot reach $bridge_program: a folder above it is closed to others"
trial="$scratch/bridge"
state="$trial/state"
mkdir -m 0755 "$trial"
mkdir -m 0750 "$state"
chown "$bridge_uid:$bridge_uid" "$state"
notify_socket="$trial/notify"
notify_log="$trial/notify.log"
/usr/bin/python3 -c '
import os, socket, sys
listener = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
listener.bind(sys.argv[1] + ".new")
os.chmod(sys.argv[1] + ".new", 0o777)
os.rename(sys.argv[1] + ".new", sys.argv[1])
with open(sys.argv[2], "a", buffering=1) as log:
    while True:
        log.write(listener.recv(4096).decode() + "\n")
' "$notify_socket" "$notify_log" &
notify_listener=$!
socket_bound() { [[ -S $notify_socket ]]; }
within 30 socket_bound || fail "the notify socket was not made"
told() { grep -qx "$1" "$notify_log"; }
# Starts the bridge as its service would be started, into the log given, and
# waits until it listens and tells systemd it is ready; sets `bridge` and
# `metrics_port`.
start_bridge() {
    local log=$1
    : > "$notify_log"
    (
        umask 0077
        cd /
        exec "${as_bridge_user[@]}" env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
            HOME=/ USER=korrin-bridge LOGNAME=korrin-bridge SHELL=/usr/sbin/nologin \
            INVOCATION_ID="$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')" SYSTEMD_EXEC_PID="$BASHPID" \
            STATE_DIRECTORY="$state" NOTIFY_SOCKET="$notify_socket" \
            WATCHDOG_PID="$BASHPID" WATCHDOG_USEC="$((watchdog_seconds * 1000000))" \
            "$bridge_program" --config "$bridge_config"
    ) < /dev/null > "$log" 2>&1 &
    bridge=$!
    metrics_port=$(listening_port "$log") || fail "the bridge did not start listening: $(cat "$log")"
    within 30 told READY=1 || fail "the bridge did not tell systemd READY=1: $(cat "$log")"
}
exited() {
    local stat
    stat=$(cat "/proc/$1/stat" 2> /dev/null) || return 0
    [[ $stat == *") Z "* ]]
}
# The bridge's total for the simulated unit, as /metrics shows it, when it
# is above the number given; sets `total`.
total_above() {
    local value
    value=$(curl -sf "http://127.0.0.1:$metrics_port/metrics" |
        sed -n "s/^korrin_pulses_total{unit=\"127\.0\.0\.1:$port\",[^}]*} //p") && [[ -n $value ]] || return 1
    total=$(printf '%.0f' "$value")
    ((total > $1))
}
# The pulses the simulated unit counted, as its control interface tells.
simulator_counted() {
    curl -sf "http://127.0.0.1:$control_port/units" | /usr/bin/python3 -c '
import json, sys
print(next(unit["pulses_counted"] for unit in json.load(sys.stdin) if unit["port"] == int(sys.argv[1])))' "$port"
}
# True when the bridge's total is what the unit counted; sets `counted` and
# `total`.
total_is_counted() { counted=$(simulator_counted) && total_above -1 && ((total == counted)); }

control_option=()
if "$root/usr/bin/korrin-sim" --help | grep -q -- "--control"; then
    control_option=(--control 0)
fi
start_simulator "$root/usr/bin/korrin-sim" "${control_option[@]}"
control_port=""
if ((${#control_option[@]})); then
    control_port=$(listening_port "$scratch/simulator.log" "control on") \
        || fail "korrin-sim did not say where its control interface is: $(cat "$scratch/simulator.log")"
fi
# The plant's unit in the installed configuration, as an administrator
# writes it; the ledger is left to its default, in the state folder.
cat > "$bridge_config" << CONFIGURATION
metrics_listen = "127.0.0.1:0"

[[unit]]
address = "127.0.0.1:$port"
name = "Release test unit"
interval = 0.2
CONFIGURATION

start_bridge "$trial/first.log"
ready_at=$SECONDS
within 30 total_above 0 || fail "the bridge counts nothing: $(cat "$trial/first.log")"
first=$total
within 30 total_above "$first" || fail "the bridge's total stays at $first: $(cat "$trial/first.log")"
echo "Started as user $bridge_uid with STATE_DIRECTORY and NOTIFY_SOCKET: READY=1, korrin_pulses_total rose from $first to $total"
within $((watchdog_seconds - (SECONDS - ready_at))) told WATCHDOG=1 \
    || fail "no WATCHDOG=1 within WatchdogSec (${watchdog_seconds} s) of READY=1"
echo "WATCHDOG=1 came within WatchdogSec (${watchdog_seconds} s)"
within 30 total_above "$total" || fail "the bridge's total stays at $total: $(cat "$trial/first.log")"
before_kill=$total
# bash tells of a job killed when it notices, here or at the wait.
{ kill -KILL "$bridge" && wait "$bridge"; } 2> /dev/null || true
bridge=""
[[ -f $state/ledger.sqlite ]] || fail "no ledger.sqlite in the state folder: $(ls -la "$state")"
strays=$(find "$state" -mindepth 1 \( ! -user "$bridge_uid" -o -perm /077 \))
[[ -z $strays ]] || fail "in the state folder, files not the user's own or open to others: $strays"
# A new user can write only its state folder and the folders open to all;
# those it left alone, so it needs no other.
strays=$(find /tmp /var/tmp /dev/shm /run/lock -path "$state" -prune -o -user "$bridge_uid" -print 2> /dev/null || true)
[[ -z $strays ]] || fail "the bridge wrote outside its state folder: $strays"
echo "Killed with SIGKILL at $before_kill pulses; it wrote only $(cd "$state" && echo *) in its state folder, for its user alone"

start_bridge "$trial/second.log"
within 30 total_above -1 || fail "the restarted bridge shows no total: $(cat "$trial/second.log")"
((total >= before_kill)) || fail "restarted, the bridge's total went down from $before_kill to $total"
restarted=$total
within 30 total_above "$restarted" || fail "the restarted bridge's total stays at $restarted: $(cat "$trial/second.log")"
echo "Started again the same way: the total went on from $restarted (not below $before_kill) to $total"
if [[ -n $control_port ]]; then
    curl -sf -X POST "http://127.0.0.1:$control_port/units/$port/rate?pulses_per_second=0" > /dev/null \
        || fail "korrin-sim's control interface did not stop the pulses"
    within 30 total_is_counted \
        || fail "with its pulses stopped, the unit counted ${counted:-?} and the bridge's total is ${total:-?}"
    echo "With the unit's pulses stopped, the total is exactly the $counted pulses the unit counted, SIGKILL and all"
fi
kill -TERM "$bridge"
within "$stop_seconds" exited "$bridge" || fail "on SIGTERM the bridge did not end within TimeoutStopSec (${stop_seconds} s)"
status=0
wait "$bridge" || status=$?
bridge=""
[[ $status == 0 ]] || fail "on SIGTERM the bridge ended with status $status: $(cat "$trial/second.log")"
told STOPPING=1 || fail "on SIGTERM the bridge did not tell systemd STOPPING=1"
kill "$notify_listener"
wait "$notify_listener" 2> /dev/null || true
notify_listener=""
stop_simulator
echo "On SIGTERM it told STOPPING=1 and ended with status 0 within TimeoutStopSec (${stop_seconds} s)"

# The maintainer scripts against systemd's helper, on the unpacked root as
# the system: installed, each service stays disabled; enabled by the
# administrator, it stays so across an upgrade; purged, nothing is left.
links() { (cd "$root" && find etc/systemd var/lib/systemd \( -type f -o -type l \) 2>/dev/null | sort); }
scripts="$scratch/control"
dpkg-deb -e "$tools_deb" "$scripts"
(
    export DPKG_ROOT="$root" DPKG_MAINTSCRIPT_PACKAGE=korrin-tools
    "$scripts/postinst" configure
    ! links | grep -q "\.wants/" || fail "installing enabled a service: $(links)"
    mkdir -p "$root/etc/systemd/system/multi-user.target.wants"
    for service in "${services[@]}"; do
        ln -s "/lib/systemd/system/$service" "$root/etc/systemd/system/multi-user.target.wants/"
    done
    "$scripts/prerm" upgrade "$version"
    "$scripts/postinst" configure "$version"
    for service in "${services[@]}"; do
        links | grep -q "multi-user.target.wants/$service" || fail "an upgrade disabled $service"
    done
    "$scripts/prerm" remove
    for service in "${services[@]}"; do
        rm "$root/lib/systemd/system/$service"
    done
    "$scripts/postrm" remove
    "$scripts/postrm" purge
    [[ -z $(links) ]] || fail "the purge left: $(links)"
)
echo "The maintainer scripts leave both services disabled, keep them enabled across an upgrade and leave nothing after a purge"

# Every tag lintian could give is dealt with in docs/packaging.md; an error
# or a warning fails the release.
lintian --fail-on error,warning "$console_deb" "$tools_deb" 2>&1 | { grep -v "running with root privileges" || true; } | sed 's/^/lintian: /'
echo "The packages' files are in place, korrin-tools needs no Qt, its korrin-sim answers, lintian finds nothing"

scripts/prometheus-examples-tests.sh "$root/usr/bin/korrin-sim" "$root/usr/bin/korrin-exporter" "$root/usr/bin/korrin-bridge"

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
start_simulator build/simulator/korrin-sim
start_exporter wine "$portable/korrin-exporter.exe"
expect_probe "the zip's korrin-exporter.exe"
stop_exporter
stop_simulator
echo "The zip's korrin-cli.exe, korrin-sim.exe and korrin-exporter.exe talk to their Linux builds"

windows_folder() { winepath -u "$(wine cmd /c echo "%$1%" | tr -d '\r')"; }
programs="$(windows_folder LOCALAPPDATA)/Programs/Korrin"
start_menu="$(windows_folder APPDATA)/Microsoft/Windows/Start Menu/Programs"
snapshot() { (cd "$WINEPREFIX" && find drive_c -path "*/Temp" -prune -o -print | sort); }
snapshot > "$scratch/before"

wine "$setup" /S
wineserver -w
for program in korrin.exe korrin-sim.exe korrin-cli.exe korrin-exporter.exe README.txt uninstall.exe; do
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
