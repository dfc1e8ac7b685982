#!/usr/bin/env bash
# Makes the screenshot of Prometheus's graph in docs/exporter.md anew.
#
# Four simulated units at rates of their own, on gates of 1 s, are scraped
# through korrin-exporter every two seconds by a real Prometheus server with
# the recording rule of docs/prometheus/korrin-rules.yml, all on loopback.
# After a minute one unit speeds up, after another one stops; a minute later
# headless Chromium takes the graph of the recorded rate over those three
# minutes, saved to docs/images/prometheus-graph.png. Takes a little over
# three minutes. Needs the build in build/ (scripts/prepare.sh); installs
# Debian's prometheus and chromium when they are missing.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-packages.sh prometheus curl chromium imagemagick

source scripts/prometheus-common.sh

simulator=build/simulator/korrin-sim
cli=build/korrin-cli
exporter=build/korrin-exporter
require_built "$simulator" "$cli" "$exporter"

# Unit k starts at rates[k] pulses a second. On gates of 1 s a whole rate
# is exactly that many pulses in every gate, so each line is flat until its
# rate changes.
rates=(10 25 40 60)
scrape_interval=2
scrape_timeout=1500ms
# Each part of the run lasts this many scrapes of every unit: a minute.
part_scrapes=30
picture=docs/images/prometheus-graph.png
expression='instance:korrin_pulses:per_second'

# --- The units, the exporter and Prometheus ---------------------------------

start_units "$simulator" "${#rates[@]}"
for k in "${!units[@]}"; do
    "$cli" pulse on "${units[k]}" > /dev/null || fail "korrin-cli pulse on ${units[k]} failed"
    "$cli" setting set --time 1s "${units[k]}" > /dev/null || fail "korrin-cli setting set ${units[k]} failed"
    set_rate "$k" "${rates[k]}"
done
echo "${#units[@]} units from ${units[0]} at ${rates[*]} pulses a second"

"$exporter" --listen 127.0.0.1:0 > "$scratch/exporter.out" 2> "$scratch/exporter.err" &
started+=($!)
wait_until "korrin-exporter listening" printed "$scratch/exporter.out" "listening on"
exporter_address=$(sed -n 's/.*listening on \(127\.0\.0\.1:[0-9]*\);.*/\1/p' "$scratch/exporter.out")
[[ -n $exporter_address ]] || fail "no port in what korrin-exporter printed: $(cat "$scratch/exporter.out")"

# As docs/prometheus/prometheus.yml, with its recording rule, but for the
# exporter's address and the intervals.
cp docs/prometheus/korrin-rules.yml "$scratch/"
cat > "$scratch/prometheus.yml" << EOF
global:
  scrape_interval: ${scrape_interval}s
  scrape_timeout: $scrape_timeout
  evaluation_interval: ${scrape_interval}s
rule_files:
  - korrin-rules.yml
scrape_configs:
$(units_job "$exporter_address" "${units[@]}")
EOF
start_prometheus "$scratch/prometheus.yml"
echo "korrin-exporter on $exporter_address, Prometheus on $prometheus_url"

# --- The run ------------------------------------------------------------------

# The recorded rate of every unit has at least this many samples since the
# start.
recorded() {
    local fewest
    fewest=$(value "min(count_over_time(${expression}[1h]))")
    [[ $(value "count($expression)") == "${#units[@]}" && -n $fewest ]] && ((fewest >= $1))
}
within=$((part_scrapes * scrape_interval * 3))
wait_until --within "$within" --every 1 "a minute of samples" recorded "$part_scrapes"
set_rate 0 50
echo "${units[0]} now at 50 pulses a second"
wait_until --within "$within" --every 1 "two minutes of samples" recorded $((2 * part_scrapes))
set_rate 2 0
echo "${units[2]} stopped"
wait_until --within "$within" --every 1 "three minutes of samples" recorded $((3 * part_scrapes))

# --- The picture ----------------------------------------------------------------

# The graph tab of the classic page over the three minutes; the expression
# needs no escaping in a URL.
url="$prometheus_url/graph?g0.expr=$expression&g0.tab=0&g0.range_input=3m"
sandbox=()
[[ $(id -u) -ne 0 ]] || sandbox=(--no-sandbox)
# The virtual time lets the page fetch the range and draw it before the
# picture is taken.
chromium --headless --disable-gpu --disable-quic --no-first-run --disable-background-networking \
    --disable-component-update --disable-sync --user-data-dir="$scratch/chromium" "${sandbox[@]}" \
    --window-size=1200,900 --hide-scrollbars --virtual-time-budget=15000 --screenshot="$scratch/graph.png" "$url" \
    > "$scratch/chromium.log" 2>&1 || fail "chromium took no screenshot: $(tail -20 "$scratch/chromium.log")"
[[ -s $scratch/graph.png ]] || fail "chromium saved no screenshot: $(tail -20 "$scratch/chromium.log")"
mkdir -p "$(dirname "$picture")"
# A palette of 64 colours keeps the lines and the text, at a fraction of the
# size.
convert "$scratch/graph.png" -colors 64 "PNG8:$picture"
echo "Screenshot: $picture ($(stat -c %s "$picture") bytes)"
