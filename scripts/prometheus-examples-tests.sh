#!/usr/bin/env bash
# Checks the Prometheus examples of docs/prometheus/: promtool on the alert
# rules and on each configuration (and the targets file it reads), promtool's
# unit tests of the alerts and of the PromQL in docs/exporter.md
# (scripts/prometheus-rules-test.yml) and of the bridge's alerts
# (scripts/prometheus-bridge-rules-test.yml), amtool on the Alertmanager
# configuration; then runs each configuration for real, a Prometheus server
# apiece, against a korrin-exporter and a korrin-sim of four units, and
# prometheus.yml against a korrin-bridge of two more units as well, whose
# faults must raise the bridge's alerts; and the Alertmanager with alerts
# given through its API, all on loopback. Takes about twenty seconds.
#
#   scripts/prometheus-examples-tests.sh [KORRIN_SIM KORRIN_EXPORTER [KORRIN_BRIDGE]]
#
# The programs are build/'s unless given (the release tests give the
# package's).
set -euo pipefail
cd "$(dirname "$0")/.."
simulator_program=${1:-build/simulator/korrin-sim}
exporter_program=${2:-build/korrin-exporter}
bridge_program=${3:-build/korrin-bridge}
scripts/install-packages.sh prometheus prometheus-alertmanager curl
examples=docs/prometheus
scratch=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$scratch"
}
trap cleanup EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }
# promtool says SUCCESS at length; only a failure is shown.
quietly() { "$@" > "$scratch/promtool.log" 2>&1 || { cat "$scratch/promtool.log" >&2; fail "$*"; }; }

echo "== The Prometheus examples under promtool"
quietly promtool check rules "$examples/korrin-alerts.yml" "$examples/korrin-rules.yml" "$examples/korrin-bridge-alerts.yml"
configs=()
for config in "$examples"/prometheus*.yml; do
    quietly promtool check config "$config"
    configs+=("$(basename "$config" .yml)")
done
quietly promtool test rules scripts/prometheus-rules-test.yml scripts/prometheus-bridge-rules-test.yml
quietly amtool check-config "$examples/alertmanager.yml"
echo "The rules, ${#configs[@]} configurations and their targets file are valid; the alerts and the PromQL give what docs/exporter.md and docs/bridge.md say; alertmanager.yml is valid"

echo "== The example configurations scraping korrin-exporter and korrin-bridge"
# Waits for the program whose output is in the file to print its port, as
# the sed expression picks it out, and prints it.
port_printed() {
    local port
    for _ in $(seq 300); do
        port=$(sed -n "$2" "$1" | head -1)
        [[ -n $port ]] && { echo "$port"; return; }
        sleep 0.1
    done
    fail "no port in $1: $(cat "$1")"
}
"$simulator_program" --address 127.0.0.1 --port 0 --units 4 > "$scratch/simulator.log" 2>&1 &
pids+=($!)
first=$(port_printed "$scratch/simulator.log" 's/.*listening on 127\.0\.0\.1:\([0-9]*\) to .*/\1/p')
"$exporter_program" --listen 127.0.0.1:0 > "$scratch/exporter.log" 2>&1 &
pids+=($!)
exporter="127.0.0.1:$(port_printed "$scratch/exporter.log" 's/.*listening on 127\.0\.0\.1:\([0-9]*\);.*/\1/p')"
units=()
for i in 0 1 2 3; do units+=("127.0.0.1:$((first + i))"); done
{
    echo "- targets:"
    printf '    - %s\n' "${units[@]}"
    echo "  labels:"
    echo "    line: test"
} > "$scratch/korrin-units.yml"

# The bridge's units come from a korrin-sim of their own, whose control
# interface makes their faults. The bridge has a configuration and a ledger
# of its own, and a broker at a port where nothing listens: away from the
# start.
"$simulator_program" --address 127.0.0.1 --port 0 --units 2 --control 0 > "$scratch/bridge-units.log" 2>&1 &
pids+=($!)
bridge_first=$(port_printed "$scratch/bridge-units.log" 's/.*listening on 127\.0\.0\.1:\([0-9]*\) to .*/\1/p')
control="http://127.0.0.1:$(port_printed "$scratch/bridge-units.log" 's/.*control on 127\.0\.0\.1:\([0-9]*\)$/\1/p')"
bridge_units=("127.0.0.1:$bridge_first" "127.0.0.1:$((bridge_first + 1))")
{
    echo "ledger = \"$scratch/ledger.sqlite\""
    echo 'metrics_listen = "127.0.0.1:0"'
    printf '\n[mqtt]\nbroker = "127.0.0.1:1"\n'
    printf '\n[[unit]]\naddress = "%s"\n' "${bridge_units[@]}"
} > "$scratch/bridge.toml"
"$bridge_program" --config "$scratch/bridge.toml" > "$scratch/bridge.log" 2>&1 &
bridge_pid=$!
pids+=("$bridge_pid")
bridge="127.0.0.1:$(port_printed "$scratch/bridge.log" 's/.*listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p')"

# The bridge's alerts in seconds where the example has minutes: the for:
# durations and the windows.
grep -q "for: [0-9]*m$" "$examples/korrin-bridge-alerts.yml" || fail "korrin-bridge-alerts.yml has no for: in minutes to shorten"
sed -e 's/for: \([0-9]*\)m$/for: \1s/' -e 's/\[\([0-9]*\)m\]/[\1s]/g' \
    "$examples/korrin-bridge-alerts.yml" > "$scratch/korrin-bridge-alerts.yml"
! grep -q "for: [0-9]*m$\|\[[0-9]*m\]" "$scratch/korrin-bridge-alerts.yml" || fail "minutes left in the shortened korrin-bridge-alerts.yml"
grep -q -- "- 127.0.0.1:19004$" "$examples/prometheus.yml" || fail "prometheus.yml scrapes no korrin-bridge at 127.0.0.1:19004"

# Each example as it is, but for the exporter's and the bridge's addresses
# and a scrape every second; the examples must still hold what is replaced.
declare -A server
for name in "${configs[@]}"; do
    folder="$scratch/$name"
    mkdir "$folder"
    cp "$scratch/korrin-units.yml" "$examples/korrin-alerts.yml" "$examples/korrin-rules.yml" \
        "$scratch/korrin-bridge-alerts.yml" "$folder/"
    grep -q "replacement: 127.0.0.1:19003" "$examples/$name.yml" || fail "$name.yml sends no scrape to 127.0.0.1:19003"
    sed -e "s/127\.0\.0\.1:19003/$exporter/" -e "s/127\.0\.0\.1:19004/$bridge/" -e "s/scrape_interval: 15s/scrape_interval: 1s/" \
        -e "s/scrape_timeout: 10s/scrape_timeout: 1s/" -e "s/evaluation_interval: 15s/evaluation_interval: 1s/" \
        "$examples/$name.yml" > "$folder/prometheus.yml"
    grep -q "scrape_interval: 1s" "$folder/prometheus.yml" || fail "$name.yml has no scrape_interval of 15s to shorten"
    prometheus --config.file="$folder/prometheus.yml" --storage.tsdb.path="$folder/data" \
        --web.listen-address=127.0.0.1:0 > "$folder/log" 2>&1 &
    pids+=($!)
    server[$name]="127.0.0.1:$(port_printed "$folder/log" 's/.*msg="Listening on" address=127\.0\.0\.1:\([0-9]*\).*/\1/p')"
done

# The latest samples of the units' job on a server, one a line, in the
# text format.
latest() {
    curl -sfg "http://${server[$1]}/federate?match[]={job=\"korrin\",__name__=~\"up|korrin_unit_info\"}" \
        | grep -v '^#' || true
}
instances_up() { latest "$1" | sed -n 's/^up{.*instance="\([^"]*\)".*} 1 [0-9]*$/\1/p' | sort; }
# Prometheus finds its targets some seconds after it starts; then every unit
# is scraped within the second.
expected=$(printf '%s\n' "${units[@]}" | sort)
for _ in $(seq 300); do
    [[ $(instances_up prometheus) == "$expected" ]] \
        && [[ $( (instances_up prometheus-shard-0; instances_up prometheus-shard-1) | sort) == "$expected" ]] && break
    sleep 0.1
done
sleep 1.5 # one more round of scrapes, for a unit scraped twice to show

[[ $(instances_up prometheus) == "$expected" ]] || fail "prometheus.yml: up: $(latest prometheus)"
for name in "${configs[@]}"; do
    samples=$(latest "$name")
    ! grep -q '^up{.*} 0 ' <<< "$samples" || fail "$name.yml: a unit is down: $samples"
    for unit in $(instances_up "$name"); do
        grep -q "^korrin_unit_info{.*instance=\"$unit\".*model=\"KV-10\"" <<< "$samples" \
            || fail "$name.yml: no korrin_unit_info for $unit: $samples"
    done
done
shards=$( (instances_up prometheus-shard-0; instances_up prometheus-shard-1) | sort)
[[ $shards == "$expected" ]] || fail "the shards do not share the units, each once: $(latest prometheus-shard-0) $(latest prometheus-shard-1)"
latest prometheus-shard-1 | grep -q 'shard="1"' || fail "shard 1's series carry no shard label"
failures=$(curl -sf "http://$exporter/metrics" | grep '^korrin_exporter_probe_failures_total' | grep -v ' 0$' || true)
[[ -z $failures ]] || fail "the exporter counted failed probes: $failures"
echo "Every unit is up under its own address, once in one of the two shards ($(instances_up prometheus-shard-0 | wc -l) and $(instances_up prometheus-shard-1 | wc -l)), with no failed probe"

echo "== The bridge's alerts firing in Prometheus, in seconds rather than minutes"
# Prometheus's alerts, one a line: the labels, annotations and state of each.
alerts_now() {
    curl -sf "http://${server[prometheus]}/api/v1/alerts" \
        | grep -o '{"labels":{[^}]*},"annotations":{[^}]*},"state":"[a-z]*"' || true
}
# Waits up to a minute for the command to succeed.
eventually() {
    local what=$1 until=$((SECONDS + 60))
    shift
    until "$@"; do
        ((SECONDS < until)) || fail "$what, a minute on; the alerts: $(alerts_now)"
        sleep 0.2
    done
}
# The firing alerts of that name: the value of the label given, one a line.
firing() {
    alerts_now | grep "\"alertname\":\"$1\"" | grep '"state":"firing"' \
        | sed -n "s/.*\"$2\":\"\([^\"]*\)\".*/\1/p" | sort
}
# Each reason the bridge's /metrics gives for one of its series, as the
# sed expression picks it out.
bridge_says() { curl -sf "http://$bridge/metrics" | sed -n "$1"; }
# The bridge's target and both its units, up in Prometheus.
read_by_prometheus() {
    [[ $(curl -sfg "http://${server[prometheus]}/federate?match[]={job=\"korrin-bridge\",__name__=~\"up|korrin_up\"}" \
        | grep -c '^\(up\|korrin_up\){.*} 1 ') == 3 ]]
}
eventually "no scrape of korrin-bridge with both its units read" read_by_prometheus
# Unit 0 stops answering; unit 1 is restarted, pulse mode off: a gap.
curl -sf -X POST "$control/units/$bridge_first/pause?seconds=600" > /dev/null || fail "korrin-sim did not pause ${bridge_units[0]}"
curl -sf -X POST "$control/units/$((bridge_first + 1))/restart" > /dev/null || fail "korrin-sim did not restart ${bridge_units[1]}"
unit_down() { [[ $(firing KorrinBridgeUnitDown unit) == "${bridge_units[0]}" ]]; }
gap() { [[ $(firing KorrinBridgePulseGap unit) == "${bridge_units[1]}" ]]; }
broker_away() { [[ $(firing KorrinBridgeBrokerAway instance) == "$bridge" ]]; }
eventually "KorrinBridgeUnitDown is not firing for ${bridge_units[0]} alone" unit_down
eventually "KorrinBridgePulseGap is not firing for ${bridge_units[1]} alone" gap
eventually "KorrinBridgeBrokerAway is not firing for the bridge" broker_away
estimate=$(bridge_says "s/^korrin_uncounted_pulses_estimated_total{unit=\"${bridge_units[1]}\",.*} \(.*\)$/\1/p")
estimate=$(printf '%.0f' "$estimate")
alerts_now | grep '"alertname":"KorrinBridgePulseGap"' | grep -qF "an estimated $estimate pulses went uncounted" \
    || fail "KorrinBridgePulseGap does not give the bridge's estimate of $estimate pulses: $(alerts_now)"
problem=$(bridge_says 's/^korrin_mqtt_problem_info{problem="\(.*\)"} 1$/\1/p')
[[ -n $problem ]] || fail "the bridge gives no korrin_mqtt_problem_info: $(cat "$scratch/bridge.log")"
alerts_now | grep '"alertname":"KorrinBridgeBrokerAway"' | grep -qF "for 5 minutes: $problem." \
    || fail "KorrinBridgeBrokerAway does not give the reason \"$problem\": $(alerts_now)"
echo "KorrinBridgeUnitDown fires for the unit that does not answer, KorrinBridgePulseGap for the restarted one with its estimate of $estimate pulses, KorrinBridgeBrokerAway with the reason \"$problem\""
# The bridge ends, as it does when its ledger cannot be written; its units'
# alerts go with their series.
kill "$bridge_pid"
bridge_down() { [[ $(firing KorrinBridgeDown instance) == "$bridge" && -z $(firing KorrinBridgeUnitDown unit) ]]; }
eventually "KorrinBridgeDown is not firing alone" bridge_down
echo "KorrinBridgeDown fires once the bridge has ended, and the alerts of its units are gone"

echo "== The Alertmanager example holding back the units' alerts while their exporter's fires"
# Its cluster port is left shut: it would listen on every interface.
prometheus-alertmanager --config.file="$examples/alertmanager.yml" --storage.path="$scratch/alertmanager" \
    --web.listen-address=127.0.0.1:0 --cluster.listen-address= > "$scratch/alertmanager.log" 2>&1 &
pids+=($!)
alertmanager="http://127.0.0.1:$(port_printed "$scratch/alertmanager.log" 's/.*msg="Listening on" address=127\.0\.0\.1:\([0-9]*\).*/\1/p')"
# An alert as Prometheus sends it: its name, job and instance, and the
# server's shard when it has one.
fire() { amtool --alertmanager.url="$alertmanager" alert add "$@" > /dev/null || fail "amtool alert add $*"; }
# The alerts of that name that are active, or (with --inhibited) held
# back: their instances, one a line.
alerts() {
    amtool --alertmanager.url="$alertmanager" alert query -o extended "$@" \
        | sed -n 's/.*instance="\([^"]*\)".*/\1/p' | sort
}
# Waits for the query to give what is expected: Alertmanager takes in an
# alert and works out its inhibitions a moment after it is added.
expect_alerts() {
    local wanted=$1
    shift
    for _ in $(seq 300); do
        [[ $(alerts "$@") == "$wanted" ]] && return
        sleep 0.1
    done
    fail "amtool alert query $*: $(alerts "$@" | tr '\n' ' '), not $(tr '\n' ' ' <<< "$wanted")"
}
# Units down under shard 0, shard 1 and a server of its own, whose labels
# carry no shard; then the exporters of shard 0 and of that server go down.
fire KorrinUnitDown job=korrin instance=127.0.0.1:10003 shard=0
fire KorrinUnitDown job=korrin instance=127.0.0.1:10004 shard=1
fire KorrinUnitDown job=korrin instance=127.0.0.1:10005
expect_alerts "$(printf '%s\n' 127.0.0.1:10003 127.0.0.1:10004 127.0.0.1:10005)" alertname=KorrinUnitDown
fire KorrinExporterDown job=korrin-exporter instance=127.0.0.1:19003 shard=0
fire KorrinExporterDown job=korrin-exporter instance=127.0.0.1:19003
expect_alerts "$(printf '%s\n' 127.0.0.1:10003 127.0.0.1:10005)" --inhibited alertname=KorrinUnitDown
expect_alerts 127.0.0.1:10004 --active alertname=KorrinUnitDown
expect_alerts "$(printf '%s\n' 127.0.0.1:19003 127.0.0.1:19003)" --active alertname=KorrinExporterDown
echo "With its exporter down, a unit's KorrinUnitDown is held back, in its shard alone; the exporters' alerts stay active"
