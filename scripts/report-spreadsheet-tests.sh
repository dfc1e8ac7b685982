#!/usr/bin/env bash
# korrin-bridge's report as LibreOffice Calc opens it, in an English and in
# a German locale, with the import options docs/bridge.md gives: its times
# must be dates and times, its offsets times, its pulses and quantities the
# right numbers, as Calc writes their cells' types and values in a flat ODS.
# The ledger is made by the bridge, then given the minutes of a day and the
# units, one no longer configured, with sqlite3. Needs the build in build/
# (scripts/prepare.sh) and soffice (libreoffice-calc-nogui, some 80 MB to
# download and 270 MB installed, which is why ./test.sh leaves this out);
# skips without it. Takes about ten seconds.
set -euo pipefail
cd "$(dirname "$0")/.."

echo "== The report in LibreOffice Calc"
if ! command -v soffice >/dev/null; then
    echo "soffice is not installed (apt-get install --no-install-recommends libreoffice-calc-nogui): skipped"
    exit 0
fi
scripts/install-packages.sh sqlite3 python3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export TZ=Europe/Berlin

# Nothing answers at the unit's address: the bridge only makes the ledger.
printf 'ledger = "%s/ledger.sqlite"\nmetrics_listen = "127.0.0.1:0"\n[[unit]]\naddress = "127.0.0.1:1"\n' "$work" \
    >"$work/make.toml"
build/korrin-bridge --config "$work/make.toml" >"$work/bridge.log" 2>&1 &
bridge=$!
for _ in $(seq 200); do
    grep -q "listening on" "$work/bridge.log" && break
    sleep 0.1
done
kill -TERM "$bridge"
wait "$bridge"

# 10953, 2100 and 42 pulses in the day of 17 December 2026 local time: a
# minute's total before it, one at its end and one after.
from=$(($(date -d '2026-12-17 00:00' +%s) / 60))
to=$(($(date -d '2026-12-18 00:00' +%s) / 60))
{
    for unit in "1 127.0.0.1:10003 10953" "2 127.0.0.2:10003 2100" "3 127.0.0.3:10003 42"; do
        read -r id address pulses <<<"$unit"
        echo "INSERT INTO unit (id, address, total, raw_count, epoch, measurement, read_at, rate)
              VALUES ($id, '$address', $pulses, 0, 1, 1, $((to * 60 + 30)), 0);"
        echo "INSERT INTO minute VALUES ($id, $((from - 1)), 0), ($id, $((to - 1)), $pulses), ($id, $to, $pulses);"
    done
} | sqlite3 "$work/ledger.sqlite"
cat >"$work/bridge.toml" <<TOML
ledger = "$work/ledger.sqlite"
[[unit]]
address = "127.0.0.1"
name = "Hall 1 main meter"
pulses_per_unit = 1000
[[unit]]
address = "127.0.0.2"
name = "Hall 2"
meter = "water"
pulses_per_unit = 1000000
TOML
build/korrin-bridge --config "$work/bridge.toml" report --from 2026-12-17 --to 2026-12-18 >"$work/day.csv"
# The hour that happens twice as the clocks go back.
build/korrin-bridge --config "$work/bridge.toml" report --from 2026-10-25T01:00 --to 2026-10-25T04:00 --by hour |
    grep -E '^from|127\.0\.0\.1:' >"$work/hours.csv"

cat >"$work/day.expected" <<'CELLS'
date:2026-12-17 time:PT01H00M00S date:2026-12-18 time:PT01H00M00S string:127.0.0.1:10003 string:Hall_1_main_meter float:10953 float:10.953 string:kWh float:0 float:0 float:0
date:2026-12-17 time:PT01H00M00S date:2026-12-18 time:PT01H00M00S string:127.0.0.2:10003 string:Hall_2 float:2100 float:0.0021 string:m³ float:0 float:0 float:0
date:2026-12-17 time:PT01H00M00S date:2026-12-18 time:PT01H00M00S string:127.0.0.3:10003 empty float:42 empty empty float:0 float:0 float:0
CELLS
cat >"$work/hours.expected" <<'CELLS'
date:2026-10-25T01:00:00 time:PT02H00M00S date:2026-10-25T02:00:00 time:PT02H00M00S string:127.0.0.1:10003 string:Hall_1_main_meter empty empty string:kWh float:0 float:0 float:0
date:2026-10-25T02:00:00 time:PT02H00M00S date:2026-10-25T02:00:00 time:PT01H00M00S string:127.0.0.1:10003 string:Hall_1_main_meter empty empty string:kWh float:0 float:0 float:0
date:2026-10-25T02:00:00 time:PT01H00M00S date:2026-10-25T03:00:00 time:PT01H00M00S string:127.0.0.1:10003 string:Hall_1_main_meter empty empty string:kWh float:0 float:0 float:0
date:2026-10-25T03:00:00 time:PT01H00M00S date:2026-10-25T04:00:00 time:PT01H00M00S string:127.0.0.1:10003 string:Hall_1_main_meter empty empty string:kWh float:0 float:0 float:0
CELLS

# Each row under the heading as its cells' types and values, spaces in text
# as underscores.
cells() {
    python3 - "$1" <<'PYTHON'
import sys, xml.etree.ElementTree as tree
ns = {"table": "urn:oasis:names:tc:opendocument:xmlns:table:1.0",
      "office": "urn:oasis:names:tc:opendocument:xmlns:office:1.0",
      "text": "urn:oasis:names:tc:opendocument:xmlns:text:1.0"}
office = "{" + ns["office"] + "}"
rows = tree.parse(sys.argv[1]).getroot().iterfind(".//table:table-row", ns)
for row in list(rows)[1:]:
    cells = []
    for cell in row.iterfind("table:table-cell", ns):
        kind = cell.get(office + "value-type")
        value = (cell.get(office + "date-value") or cell.get(office + "time-value") or cell.get(office + "value")
                 or "".join("".join(p.itertext()) for p in cell.iterfind("text:p", ns)).replace(" ", "_"))
        repeated = int(cell.get("{" + ns["table"] + "}number-columns-repeated", "1"))
        cells += [kind + ":" + value if kind else "empty"] * min(repeated, 12)
    if any(cell != "empty" for cell in cells):
        print(" ".join(cells[:12]))
PYTHON
}

status=0
for locale in en_US.UTF-8 de_DE.UTF-8; do
    for report in day hours; do
        # Comma-separated, quoted with ", UTF-8, from the first line, read as
        # English (USA) whatever the locale, special numbers (dates) detected.
        LANG=$locale LC_ALL=$locale HOME="$work/home" soffice --headless --norestore \
            "-env:UserInstallation=file://$work/profile-$locale" --infilter="CSV:44,34,76,1,,1033,false,true" \
            --convert-to fods --outdir "$work/$locale" "$work/$report.csv" >/dev/null 2>&1
        if diff -u "$work/$report.expected" <(cells "$work/$locale/$report.fods"); then
            echo "$locale: $report.csv read as dates and numbers"
        else
            echo "$locale: $report.csv read otherwise (above)"
            status=1
        fi
    done
done
exit $status
