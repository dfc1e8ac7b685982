#!/usr/bin/env bash
# Two korrin-bridges under one real Prometheus server, all on loopback, as a
# plant too large for one machine is split: six units of one korrin-sim, the
# first three read by bridge a and the last three by bridge b, each bridge
# with its own configuration and ledger, both scraped every two seconds as
# targets of the job korrin-bridge, labelled with the bridge. The units
# stand still until the bridges have taken them over, run for about a minute
# at 5 to 160 pulses a second, and stand still again. Then each unit's last
# korrin_pulses_total in Prometheus must be what korrin-sim counted; its
# increase() over the run, what korrin-sim counted over the run within
# Prometheus's extrapolation; korrin_up must have stayed 1 for all six;
# `sum by (bridge)` must show each bridge's total; and both bridges' /metrics
# must pass `promtool check metrics`. Takes a little over a minute. Needs
# the build in build/ (scripts/prepare.sh); installs Debian's prometheus when
# it is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

echo "== Prometheus scraping two korrin-bridges"
scripts/install-packages.sh prometheus curl jq

source scripts/prometheus-common.sh

simulator=build/simulator/korrin-sim
bridge=build/korrin-bridge
require_built "$simulator" "$bridge"

# Unit k runs at rates[k] pulses a second: each twice the one before, so a
# total that went to the wrong unit shows. The highest makes under 10,000
# pulses in the run, short of a restart of the measurement before 65535.
rates=(5 10 20 40 80 160)
bridges=(a b)
units_per_bridge=3
scrape_interval=2
# A bridge answers /metrics from memory; this leaves room for a loaded
# machine and stays below the interval.
scrape_timeout=1500ms
# The run lasts this many scrapes of each bridge: about a minute, and on a
# loaded machine that scrapes late, longer rather than with fewer samples.
run_scrapes=30

now() { date +%s.%N; }

# --- The units ------------------------------------------------------------

# Rate 0 until the take-over: the bridges count from it, and korrin-sim's
# count then holds nothing from before.
start_units "$simulator" "${#rates[@]}" --rate 0
echo "${#units[@]} units from ${units[0]}, korrin-sim's control on $control"

# The bridge of unit k.
bridge_of() { echo "${bridges[$1 / units_per_bridge]}"; }

# Every unit's pulses_counted as korrin-sim tells it, into the array named,
# by unit number.
read_counted() {
    local -n into=$1
    local answer k
    answer=$(curl -sS --fail-with-body "$control/units") || fail "GET $control/units: $answer"
    for k in "${!units[@]}"; do
        into[k]=$(jq -r --argjson port "$((first + k))" '.[] | select(.port == $port) | .pulses_counted' <<< "$answer")
        [[ ${into[k]} =~ ^[0-9]+$ ]] || fail "korrin-sim tells no pulses_counted of ${units[k]}: $answer"
    done
}

set_rates() {
    local k
    for k in "${!units[@]}"; do
        set_rate "$k" "${1:-${rates[k]}}"
    done
}

# --- The bridges ------------------------------------------------------------

declare -A bridge_pid bridge_url
for name in "${bridges[@]}"; do
    folder="$scratch/$name"
    mkdir "$folder"
    {
        echo "ledger = \"$folder/ledger.sqlite\""
        echo 'metrics_listen = "127.0.0.1:0"'
        for k in "${!units[@]}"; do
            [[ $(bridge_of "$k") == "$name" ]] || continue
            printf '\n[[unit]]\naddress = "%s"\nname = "unit %d"\ninterval = 1\n' "${units[k]}" "$k"
        done
    } > "$folder/bridge.toml"
    "$bridge" --config "$folder/bridge.toml" > "$folder/bridge.out" 2> "$folder/bridge.err" &
    bridge_pid[$name]=$!
    started+=("${bridge_pid[$name]}")
done

# Fails at once when a program of the test has ended.
running() {
    local name
    alive "$simulator_pid" || fail "korrin-sim ended: $(cat "$scratch/simulator.out")"
    for name in "${bridges[@]}"; do
        alive "${bridge_pid[$name]}" || fail "korrin-bridge $name ended: $(cat "$scratch/$name/bridge.err")"
    done
}
listening() { running && printed "$scratch/$1/bridge.out" "listening on"; }
for name in "${bridges[@]}"; do
    wait_until "korrin-bridge $name listening" listening "$name"
    port=$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$scratch/$name/bridge.out")
    [[ -n $port ]] || fail "no port in what korrin-bridge $name printed: $(cat "$scratch/$name/bridge.out")"
    bridge_url[$name]="http://127.0.0.1:$port"
    echo "korrin-bridge $name on ${bridge_url[$name]}: $(grep -c '^\[\[unit\]\]' "$scratch/$name/bridge.toml") units," \
        "ledger $scratch/$name/ledger.sqlite"
done

cat > "$scratch/prometheus.yml" << EOF
global:
  scrape_interval: ${scrape_interval}s
  scrape_timeout: $scrape_timeout
scrape_configs:
  - job_name: korrin-bridge
    static_configs:
$(for name in "${bridges[@]}"; do
    printf "      - targets: ['%s']\n        labels:\n          bridge: %s\n" "${bridge_url[$name]#http://}" "$name"
done)
EOF
start_prometheus "$scratch/prometheus.yml"
echo "Prometheus on $prometheus_url"

taken_over() {
    running
    [[ $(curl -sS --fail-with-body "$control/units" | jq '[.[] | select(.pulse_mode and .measuring)] | length') == "${#units[@]}" ]]
}
wait_until "take-over of every unit" taken_over
all_up() { [[ $(value 'count(korrin_up{job="korrin-bridge"} == 1)') == "${#units[@]}" ]]; }
wait_until "scrape of both bridges with korrin_up 1 for every unit" all_up
declare -a before
read_counted before
echo "The bridges have taken over all ${#units[@]} units, which had counted ${before[*]} pulses before"

# --- The run ----------------------------------------------------------------

set_rates
declare -a at_start at_end final
run_start=$(now)
read_counted at_start
echo "Running the units at ${rates[*]} pulses a second for $run_scrapes scrapes of each bridge, from $(date +%T)"
run_scraped() {
    running
    local since scrapes
    since=$(awk -v t="$run_start" -v now="$(now)" 'BEGIN { printf "%d", now - t }')
    ((since > 0)) || return 1
    scrapes=$(value "min(count_over_time(up{job=\"korrin-bridge\"}[${since}s]))")
    ((${scrapes:-0} >= run_scrapes))
}
wait_until --within $((run_scrapes * scrape_interval + patience)) --every 1 "$run_scrapes scrapes of each bridge" \
    run_scraped
run_end=$(now)
read_counted at_end
set_rates 0
read_counted final
echo "Stopped the pulses at $(date +%T), $(awk -v a="$run_start" -v b="$run_end" 'BEGIN { printf "%.1f", b - a }') s on"

# The last pulses are in Prometheus once it holds, for every unit, a reading
# begun after they stopped and put on disk: the bridge shows a total once
# its commit is on disk, which it is a second later at the most, two
# readings on; so the fourth reading to end after now, since the first may
# have begun before.
declare -A readings
for name in "${bridges[@]}"; do
    page=$(curl -sS --fail-with-body "${bridge_url[$name]}/metrics") || fail "GET ${bridge_url[$name]}/metrics: $page"
    while read -r unit count; do
        readings[$unit]=$count
    done < <(sed -n 's/^korrin_readings_total{unit="\([^"]*\)",.*} \([0-9]*\)$/\1 \2/p' <<< "$page")
done
read_since_stop() {
    running
    local unit count read=0
    while read -r unit count; do
        ((count < readings[$unit] + 4)) || read=$((read + 1))
    done < <(query 'korrin_readings_total{job="korrin-bridge"}' |
        jq -r '.data.result[] | "\(.metric.unit) \(.value[1])"')
    ((read == ${#units[@]}))
}
wait_until "scrape of a reading of every unit begun after its pulses stopped, on disk" read_since_stop
echo "Prometheus holds a reading of every unit since the pulses stopped"

# --- What Prometheus holds against what korrin-sim counted --------------------

window_ms=$(awk -v a="$run_start" -v b="$run_end" 'BEGIN { printf "%d", (b - a) * 1000 }')
# increase() extrapolates from the first and last samples within the window
# to its edges along their slope, and a sample holds the total of the
# bridge's last reading before the scrape, up to a reading interval (1 s)
# old. At a steady rate that is off by about one reading interval's pulses
# at most; a late scrape leaves an edge further away than Prometheus
# extrapolates to. One scrape interval's pulses at each edge covers both.
echo "The run's window: $window_ms ms up to $(date -d "@$run_end" +%T.%3N), increase() taken at its end;"
echo "Prometheus extrapolates to each edge, so each may be off by one scrape interval's pulses: ±2 × ${scrape_interval} s × rate"
declare -A bridge_sum bridge_units
for k in "${!units[@]}"; do
    unit=${units[k]} name=$(bridge_of "$k") rate=${rates[k]}
    echo "Unit $k ($unit, bridge $name, $rate pulses a second): korrin-sim counted ${final[k]}," \
        "${before[k]} of them before the take-over"
    selector="job=\"korrin-bridge\",bridge=\"$name\",unit=\"$unit\""
    wanted=$((final[k] - before[k]))
    bridge_sum[$name]=$((${bridge_sum[$name]:-0} + wanted))
    bridge_units[$name]=$((${bridge_units[$name]:-0} + 1))
    check "korrin_pulses_total{bridge=\"$name\"}, the last sample, as korrin-sim counted" \
        "$(value "korrin_pulses_total{$selector}")" "$wanted"
    got=$(value "increase(korrin_pulses_total{$selector}[${window_ms}ms])" "$run_end")
    counted=$((at_end[k] - at_start[k]))
    tolerance=$((2 * scrape_interval * rate))
    words="increase(korrin_pulses_total[${window_ms}ms]) = $(awk -v g="$got" 'BEGIN { printf "%.1f", g }')"
    words+=", korrin-sim counted $counted"
    if [[ -n $got ]] && awk -v g="$got" -v c="$counted" -v t="$tolerance" 'BEGIN { d = g - c; exit !(d <= t && -d <= t) }'; then
        echo "  ok   $words: off by $(awk -v g="$got" -v c="$counted" 'BEGIN { printf "%+.1f", g - c }'), within ±$tolerance"
    else
        echo "  FAIL $words, more than ±$tolerance apart" >&2
        failures=$((failures + 1))
    fi
done

echo "Both bridges:"
run_seconds=$(awk -v a="$run_start" -v now="$(now)" 'BEGIN { printf "%d", now - a + 1 }')
check "series with korrin_up 1" "$(value 'count(korrin_up{job="korrin-bridge"} == 1)')" "${#units[@]}"
check "lowest korrin_up over the last ${run_seconds}s" \
    "$(value "min(min_over_time(korrin_up{job=\"korrin-bridge\"}[${run_seconds}s]))")" 1
check "targets with up 1" "$(value 'count(up{job="korrin-bridge"} == 1)')" "${#bridges[@]}"
check "gaps on record" "$(value 'sum(korrin_pulse_gaps_total{job="korrin-bridge"})')" 0
by_bridge() {
    query "$1" | jq -r '.data.result[] | "\(.metric.bridge)=\(.value[1])"' | sort | paste -sd ' '
}
# BRIDGE=VALUE for each bridge, from the array named.
each_bridge() {
    local -n of=$1
    local name
    for name in "${bridges[@]}"; do echo "$name=${of[$name]}"; done | paste -sd ' '
}
check "count by (bridge) (korrin_pulses_total)" "$(by_bridge 'count by (bridge) (korrin_pulses_total)')" \
    "$(each_bridge bridge_units)"
check "sum by (bridge) (korrin_pulses_total), as korrin-sim counted" \
    "$(by_bridge 'sum by (bridge) (korrin_pulses_total)')" "$(each_bridge bridge_sum)"

echo "promtool check metrics:"
for name in "${bridges[@]}"; do
    check_exposition "GET /metrics of bridge $name" "${bridge_url[$name]}/metrics"
done

conclude "Prometheus tests of korrin-bridge"
