#!/usr/bin/env bash
# korrin-exporter under a real Prometheus server, all on loopback: a plant of
# simulated units and one unit of its own, set up with korrin-cli so that
# their series differ, scraped through the exporter every two seconds. What
# Prometheus stored must be what korrin-cli reads from each unit; when the
# unit of its own stops, its `up` must fall to 0 while the plant's stay 1.
# The exposition of a probe and of /metrics must pass `promtool check
# metrics`. Needs the build in build/ (scripts/prepare.sh); installs
# Debian's prometheus when it is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

echo "== Prometheus scraping korrin-exporter"
scripts/install-packages.sh prometheus curl

source scripts/prometheus-common.sh

simulator=build/simulator/korrin-sim
cli=build/korrin-cli
exporter=build/korrin-exporter
require_built "$simulator" "$cli" "$exporter"

# Seven units of the plant, numbered k = 0..6 by their place, and the unit of
# its own as k = 7: the outputs DO1..DO3 of unit k are the bits of k, so the
# eight units show every pattern once.
plant_units=7
# Prometheus tells the exporter its time-out, and the exporter keeps half a
# second of it for the answer's way back: a second for each unit, ample on a
# loaded machine.
scrape_interval=2s
scrape_timeout=1500ms

# --- The units ------------------------------------------------------------

# The counting input is DI5, which a KV-10 has no lamp for: DI1..DI3 then
# stay as --inputs sets them, while the pulses go on.
"$simulator" --port 0 --units "$plant_units" --inputs 5 --rate 25 > "$scratch/plant.out" 2>&1 &
started+=($!)
"$simulator" --port 0 --model 6 --unit-id 12 --inputs 6 --rate 40 > "$scratch/single.out" 2>&1 &
started+=($!)
single_pid=$!
wait_until "plant listening" printed "$scratch/plant.out" "listening on"
wait_until "single unit listening" printed "$scratch/single.out" "listening on"
first=$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\) to .*/\1/p' "$scratch/plant.out")
single_port=$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$scratch/single.out")
[[ -n $first && -n $single_port ]] || fail "no ports in what korrin-sim printed: $(cat "$scratch"/*.out)"
units=()
for ((k = 0; k < plant_units; k++)); do units+=("127.0.0.1:$((first + k))"); done
single="127.0.0.1:$single_port"
units+=("$single")
echo "Plant of $plant_units units from 127.0.0.1:$first, single unit $single"

# Unit 5 counts from start to stop and has stopped, so its count is fixed;
# unit 6 counts from start on and its count grows; the others count over
# gates of 1 s, which at a whole rate hold exactly that many pulses.
set_up() {
    local k=$1 unit=$2 output
    run() { "$cli" "$@" > /dev/null || fail "korrin-cli $* (unit $k) failed"; }
    run setting set --input 5 "$unit"
    run pulse on "$unit"
    for output in 1 2 3; do
        if (((k >> (output - 1)) & 1)); then
            run output "DO$output" on "$unit"
        fi
    done
    if ((k == 5 || k == 6)); then
        run setting set --time start-stop "$unit"
        run measure start "$unit"
    fi
    if ((k == 5)); then
        # Some pulses between start and stop, so that its count is not 0.
        local until=$((SECONDS + patience)) count=0
        until ((count > 0)); do
            ((SECONDS < until)) || fail "unit 5 counted nothing within $patience s"
            count=$("$cli" count "$unit") || fail "korrin-cli count $unit failed"
        done
        run measure stop "$unit"
    fi
}
for k in "${!units[@]}"; do set_up "$k" "${units[k]}"; done
echo "Set up ${#units[@]} units with korrin-cli"

# --- The exporter and Prometheus --------------------------------------------

for attempt in {1..20}; do
    exporter_port=$(random_port)
    "$exporter" --listen "127.0.0.1:$exporter_port" > "$scratch/exporter.out" 2> "$scratch/exporter.err" &
    exporter_pid=$!
    until=$((SECONDS + patience))
    until printed "$scratch/exporter.out" "listening on" || ! alive "$exporter_pid" || ((SECONDS >= until)); do
        sleep 0.05
    done
    if printed "$scratch/exporter.out" "listening on"; then
        started+=("$exporter_pid")
        break
    fi
    stop "$exporter_pid"
    printed "$scratch/exporter.err" "cannot listen" ||
        fail "korrin-exporter did not start: $(cat "$scratch/exporter.err")"
    ((attempt < 20)) || fail "korrin-exporter found no free port: $(cat "$scratch/exporter.err")"
done
exporter_url="http://127.0.0.1:$exporter_port"
echo "korrin-exporter on $exporter_url"

cat > "$scratch/prometheus.yml" << EOF
global:
  scrape_interval: $scrape_interval
  scrape_timeout: $scrape_timeout
scrape_configs:
$(units_job "127.0.0.1:$exporter_port" "${units[@]}")
  - job_name: korrin-exporter
    static_configs:
      - targets: ['127.0.0.1:$exporter_port']
EOF
start_prometheus "$scratch/prometheus.yml"
echo "Prometheus on $prometheus_url"

# --- Reading Prometheus -----------------------------------------------------

all_up() { [[ $(value "count(up{job=\"korrin\"} == 1)") == "${#units[@]}" ]]; }
wait_until "scrape of every unit with up 1" all_up
echo "Prometheus has scraped all ${#units[@]} units"

# --- What Prometheus holds against what korrin-cli reads ----------------------

# The state is read before and after: Prometheus's sample must come from a
# scrape that began after the first reading and is read before the second,
# so a count that grows lies between the two, and anything else equals both.
declare -A before after
read_units() {
    local -n into=$1
    local unit
    for unit in "${units[@]}"; do
        into[$unit.identify]=$("$cli" identify "$unit") || fail "korrin-cli identify $unit failed"
        into[$unit.count]=$("$cli" count "$unit") || fail "korrin-cli count $unit failed"
        into[$unit.setting]=$("$cli" setting "$unit") || fail "korrin-cli setting $unit failed"
        into[$unit.measure]=$("$cli" measure "$unit") || fail "korrin-cli measure $unit failed"
    done
}
read_units before
read_at=$(date +%s.%N)
# Prometheus may move a scrape's time stamp by up to 2 ms to line it up with
# the interval; 10 ms is beyond that.
scraped_since() {
    local oldest
    oldest=$(value "min(timestamp(up{job=\"korrin\"}))")
    [[ -n $oldest ]] && is_greater "$oldest" "$(awk -v t="$read_at" 'BEGIN { printf "%.3f", t + 0.01 }')" && all_up
}
wait_until "scrape of every unit after korrin-cli read them" scraped_since
# The value of a line "NAME value" korrin-cli printed.
line() { sed -n "s/^$1 //p" <<< "$2"; }
declare -A stored
for unit in "${units[@]}"; do
    selector="instance=\"$unit\",job=\"korrin\""
    stored[$unit.pulses]=$(value "korrin_pulses{$selector}")
    stored[$unit.overflow]=$(value "korrin_pulse_overflow{$selector}")
    stored[$unit.mode]=$(value "korrin_pulse_mode{$selector}")
    stored[$unit.time]=$(value "korrin_measurement_time_seconds{$selector}")
    stored[$unit.gate]=$(value "korrin_measurement_mode{$selector,mode=\"gate\"}")
    stored[$unit.startstop]=$(value "korrin_measurement_mode{$selector,mode=\"start_stop\"}")
    stored[$unit.continuous]=$(value "korrin_continuous_measurement{$selector}")
    stored[$unit.infoseries]=$(value "count(korrin_unit_info{$selector})")
    identify=${before[$unit.identify]}
    stored[$unit.infolabels]="model=\"$(line model "$identify")\",unit_id=\"$(line unit "$identify")\""
    stored[$unit.info]=$(value "korrin_unit_info{$selector,${stored[$unit.infolabels]}}")
    for i in 1 2 3; do
        stored[$unit.DI$i]=$(value "korrin_digital_input{$selector,input=\"DI$i\"}")
        stored[$unit.DO$i]=$(value "korrin_digital_output{$selector,output=\"DO$i\"}")
    done
    stored[$unit.inputseries]=$(value "count(korrin_digital_input{$selector})")
done
read_units after

for k in "${!units[@]}"; do
    unit=${units[k]}
    echo "Unit $k ($unit):"
    for reading in identify setting measure; do
        [[ ${before[$unit.$reading]} == "${after[$unit.$reading]}" ]] ||
            fail "korrin-cli $reading $unit changed while Prometheus scraped:" \
                "'${before[$unit.$reading]}' then '${after[$unit.$reading]}'"
    done
    identify=${after[$unit.identify]}
    check "korrin_unit_info series" "${stored[$unit.infoseries]}" 1
    check "korrin_unit_info{${stored[$unit.infolabels]}}" "${stored[$unit.info]}" 1
    inputs=$(line inputs "$identify")
    outputs=$(line outputs "$identify")
    check "korrin_digital_input series" "${stored[$unit.inputseries]}" "${#inputs}"
    for i in 1 2 3; do
        check "korrin_digital_input{input=\"DI$i\"}" "${stored[$unit.DI$i]}" "${inputs:i-1:1}"
        check "korrin_digital_output{output=\"DO$i\"}" "${stored[$unit.DO$i]}" "${outputs:i-1:1}"
        check "DO$i as set" "${outputs:i-1:1}" $(((k >> (i - 1)) & 1))
    done
    check "korrin_pulse_mode" "${stored[$unit.mode]}" 1
    check "korrin_pulse_overflow" "${stored[$unit.overflow]}" 0
    case $(line time "${after[$unit.setting]}") in
    1s)
        check "korrin_measurement_time_seconds" "${stored[$unit.time]}" 1
        check "korrin_measurement_mode{mode=\"gate\"}" "${stored[$unit.gate]}" 1
        check "korrin_measurement_mode{mode=\"start_stop\"}" "${stored[$unit.startstop]}" 0
        check "korrin_continuous_measurement, not for gates" "${stored[$unit.continuous]}" ""
        ;;
    start-stop)
        check "korrin_measurement_time_seconds" "${stored[$unit.time]}" 0
        check "korrin_measurement_mode{mode=\"gate\"}" "${stored[$unit.gate]}" 0
        check "korrin_measurement_mode{mode=\"start_stop\"}" "${stored[$unit.startstop]}" 1
        running=0
        [[ ${after[$unit.measure]} == "measure running" ]] && running=1
        check "korrin_continuous_measurement" "${stored[$unit.continuous]}" "$running"
        ;;
    *) fail "unit $k: measurement time '$(line time "${after[$unit.setting]}")' is not what was set" ;;
    esac
    low=${before[$unit.count]} high=${after[$unit.count]} pulses=${stored[$unit.pulses]}
    if [[ $low == "$high" ]]; then
        check "korrin_pulses" "$pulses" "$low"
    elif [[ $pulses =~ ^[0-9]+$ ]] && ((low <= pulses && pulses <= high)); then
        echo "  ok   korrin_pulses = $pulses, from $low before to $high after"
    else
        echo "  FAIL korrin_pulses = '$pulses', not from $low before to $high after" >&2
        failures=$((failures + 1))
    fi
done
patterns=$(for unit in "${units[@]}"; do echo "${stored[$unit.DO1]}${stored[$unit.DO2]}${stored[$unit.DO3]}"; done)
check "units with outputs unlike any other's in Prometheus" "$(sort -u <<< "$patterns" | grep -c .)" "${#units[@]}"
check "the exporter's own metrics scraped" "$(value 'up{job="korrin-exporter"}')" 1

# --- The exposition as promtool reads it ------------------------------------

echo "promtool check metrics:"
for page in "/probe?target=${units[6]}" "/probe?target=$single" /metrics; do
    check_exposition "GET $page" "$exporter_url$page"
done

# --- One unit goes away ---------------------------------------------------

stop "$single_pid"
stopped_at=$SECONDS
# Its process number may be another's now: it is not stopped again.
for i in "${!started[@]}"; do [[ ${started[i]} != "$single_pid" ]] || unset 'started[i]'; done
echo "Stopped the single unit $single"
single_down() { [[ $(value "up{instance=\"$single\",job=\"korrin\"}") == 0 ]]; }
wait_until "up 0 for $single" single_down
# Every scrape of the plant since the unit stopped, not only the last.
since=$((SECONDS - stopped_at + 2))
check "up{instance=\"$single\"}" "$(value "up{instance=\"$single\",job=\"korrin\"}")" 0
check "korrin_pulses{instance=\"$single\"}, stale" "$(value "korrin_pulses{instance=\"$single\"}")" ""
check "plant units with up 1" "$(value "count(up{job=\"korrin\",instance!=\"$single\"} == 1)")" "$plant_units"
check "lowest up of the plant over the last ${since}s" \
    "$(value "min(min_over_time(up{job=\"korrin\",instance!=\"$single\"}[${since}s]))")" 1
check "GET /probe?target=$single status" \
    "$(curl -s -o /dev/null -w '%{http_code}' "$exporter_url/probe?target=$single")" 503
unreachable=$(curl -sS "$exporter_url/metrics" |
    sed -n 's/^korrin_exporter_probe_failures_total{reason="unreachable"} //p') || true
if [[ $unreachable =~ ^[0-9]+$ ]] && ((unreachable >= 2)); then
    echo "  ok   korrin_exporter_probe_failures_total{reason=\"unreachable\"} = $unreachable"
else
    echo "  FAIL korrin_exporter_probe_failures_total{reason=\"unreachable\"} = '$unreachable', wanted 2 or more" >&2
    failures=$((failures + 1))
fi

conclude "Prometheus tests"
