# Shell functions of the scripts that put our programs under a real
# Prometheus server on loopback (scripts/prometheus-tests.sh,
# scripts/prometheus-bridge-tests.sh and scripts/prometheus-screenshot.sh),
# sourced by them from the top of the work tree: a scratch folder and the
# processes started, both gone on exit; checks that are tallied; waits on
# conditions; korrin-sim's units and their rates; the units' scrape job; a
# Prometheus server on a free port, and queries of it.
# shellcheck shell=bash

# Every wait is for a condition; this is only how long until it is called
# failed.
patience=90

scratch=$(mktemp -d /tmp/korrin-prometheus-XXXXXX)
started=()

alive() {
    local state
    state=$(ps -o stat= -p "$1" 2>/dev/null) || return 1
    [[ $state != Z* ]]
}

# SIGTERM, then SIGKILL for a process that has not ended half a minute
# later.
stop() {
    local pid=$1 until=$((SECONDS + 30))
    kill "$pid" 2>/dev/null || true
    while alive "$pid" && ((SECONDS < until)); do sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
}

cleanup() {
    local pid
    for pid in "${started[@]}"; do stop "$pid"; done
    rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

failures=0
fail() {
    echo "FAILED: $*" >&2
    exit 1
}
# A check that lets the others run too, for a fuller picture of what is wrong.
check() {
    local what=$1 got=$2 wanted=$3
    if [[ $got == "$wanted" ]]; then
        echo "  ok   $what = ${wanted:-(none)}"
    else
        echo "  FAIL $what = '$got', wanted ${wanted:-none}" >&2
        failures=$((failures + 1))
    fi
}

require_built() {
    local program
    for program in "$@"; do
        [[ -x $program ]] || fail "$program is missing; scripts/prepare.sh builds it"
    done
}

# Runs the command every tenth of a second until it succeeds, up to
# $patience seconds; --within and --every give other times, for a wait long
# enough that asking so often would only load the machine.
wait_until() {
    local within=$patience every=0.1
    while [[ $1 == --* ]]; do
        case $1 in
        --within) within=$2 ;;
        --every) every=$2 ;;
        *) fail "wait_until takes no $1" ;;
        esac
        shift 2
    done
    local what=$1
    shift
    local until=$((SECONDS + within))
    until "$@"; do
        ((SECONDS < until)) || fail "no $what within $within s"
        sleep "$every"
    done
}

is_greater() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a > b) }'; }

printed() { grep -q "$2" "$1" 2>/dev/null; }

# Starts KORRIN_SIM with COUNT units on free ports and its control
# interface, and the further options given; sets simulator_pid,
# first (the first unit's port), units (their addresses, in order) and
# control (the control interface's URL).
start_units() {
    local program=$1 count=$2 control_port k
    shift 2
    "$program" --port 0 --units "$count" --control 0 "$@" > "$scratch/simulator.out" 2>&1 &
    simulator_pid=$!
    started+=("$simulator_pid")
    wait_until "korrin-sim's control interface" printed "$scratch/simulator.out" "control on"
    first=$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$scratch/simulator.out")
    control_port=$(sed -n 's/.*control on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$scratch/simulator.out")
    [[ -n $first && -n $control_port ]] || fail "no ports in what korrin-sim printed: $(cat "$scratch/simulator.out")"
    control="http://127.0.0.1:$control_port"
    units=()
    for ((k = 0; k < count; k++)); do units+=("127.0.0.1:$((first + k))"); done
}

# From now on unit K of start_units gets R pulses a second.
set_rate() {
    curl -sS --fail-with-body -X POST "$control/units/$((first + $1))/rate?pulses_per_second=$2" > /dev/null ||
        fail "korrin-sim did not set the rate of ${units[$1]}"
}

# The scrape job of the units given, for scrape_configs: as in
# docs/prometheus/prometheus.yml, each unit is a target of its own, whose
# scrape goes to the exporter at EXPORTER as /probe?target=UNIT.
units_job() {
    local exporter=$1 targets
    shift
    targets=$(printf "'%s', " "$@")
    cat << EOF
  - job_name: korrin
    metrics_path: /probe
    static_configs:
      - targets: [${targets%, }]
    relabel_configs:
      - source_labels: [__address__]
        target_label: __param_target
      - source_labels: [__param_target]
        target_label: instance
      - target_label: __address__
        replacement: $exporter
EOF
}

# A port for the exporter or Prometheus: a random one below the range the
# system hands out, tried again when taken. Prometheus would not tell which
# port 0 gave it.
random_port() { echo $((20000 + RANDOM % 12000)); }

# Starts Prometheus with the configuration given, keeping its data and log in
# the scratch folder, and sets prometheus_url.
start_prometheus() {
    local config=$1 attempt until port pid
    promtool check config "$config" > /dev/null || fail "promtool rejects $config"
    for attempt in {1..20}; do
        port=$(random_port)
        prometheus_url="http://127.0.0.1:$port"
        prometheus --config.file="$config" --storage.tsdb.path="$scratch/data" \
            --web.listen-address="127.0.0.1:$port" > "$scratch/prometheus.log" 2>&1 &
        pid=$!
        until=$((SECONDS + patience))
        until ! alive "$pid" || ours_ready || ((SECONDS >= until)); do sleep 0.1; done
        if alive "$pid" && ours_ready; then
            started+=("$pid")
            return
        fi
        stop "$pid"
        grep -q "address already in use" "$scratch/prometheus.log" ||
            fail "Prometheus did not start: $(tail -20 "$scratch/prometheus.log")"
        ((attempt < 20)) || fail "Prometheus found no free port"
        rm -rf "$scratch/data"
    done
}

# Another server on the port chosen would answer too: Prometheus is ready
# only when the one answering keeps its data where this one does.
ours_ready() {
    curl -sf "$prometheus_url/-/ready" > /dev/null &&
        curl -sf "$prometheus_url/api/v1/status/flags" | grep -qF "\"storage.tsdb.path\":\"$scratch/data\""
}

# The answer to an instant query, now or at the time given (seconds since
# 1970).
query() {
    local at=()
    [[ -z ${2:-} ]] || at=(--data-urlencode "time=$2")
    curl -sS --fail-with-body -G "$prometheus_url/api/v1/query" --data-urlencode "query=$1" "${at[@]}"
}
# The value of the one series the expression gives, now or at the time
# given; nothing when it gives none.
value() {
    local answer values
    answer=$(query "$@") || fail "Prometheus refused the query $1: $answer"
    values=$(grep -o '"value":\[[^]]*\]' <<< "$answer" | sed 's/.*,"\(.*\)"\]$/\1/') || true
    (($(grep -c . <<< "$values") <= 1)) || fail "the query $1 gives more than one series: $answer"
    echo "$values"
}

# promtool's verdict on the exposition at the URL, as a check.
check_exposition() {
    local what=$1 url=$2 body lint
    body=$(curl -sS --fail-with-body "$url") || fail "GET $url: $body"
    if lint=$(promtool check metrics <<< "$body" 2>&1); then
        echo "  ok   $what"
    else
        echo "  FAIL $what: $lint" >&2
        failures=$((failures + 1))
    fi
}

# Says that the tests passed, or how many checks failed with the end of
# Prometheus's log, and exits so.
conclude() {
    local name=$1
    if ((failures)); then
        echo "$name FAILED: $failures checks; the end of Prometheus's log:" >&2
        tail -20 "$scratch/prometheus.log" >&2
        exit 1
    fi
    echo "$name: passed in $SECONDS s"
}
