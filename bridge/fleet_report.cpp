// The fleet's database as a source of the report's minutes and gaps.
#include "bridge/fleet_report.h"

#include "bridge/fleet_database.h"
#include "bridge/postgres_array.h"

#include <algorithm>
#include <map>

namespace {

// A unit as each bridge shipped it; the report's units are these by site and
// address. Empty $1: every bridge.
constexpr const char* kShipped =
    "SELECT site, bridge, unit FROM korrin_minute WHERE $1 = '' OR bridge = $1 GROUP BY site, bridge, unit "
    "UNION SELECT site, bridge, unit FROM korrin_gap WHERE $1 = '' OR bridge = $1";
// As the ledger's report has them, for each bridge's unit: the totals at the
// end of the last minute before the period ($4, a minute's start) and before
// its end ($5), whether a minute from its end or later was shipped, and the
// gaps that began in it ($6 to $7).
constexpr const char* kPeriod =
    "SELECT started.total, ended.total, later.minute IS NOT NULL, gaps.count, gaps.seconds, gaps.estimate "
    "FROM unnest($1::text[], $2::text[], $3::text[]) WITH ORDINALITY AS shipped(site, bridge, unit, place) "
    "LEFT JOIN LATERAL (SELECT total FROM korrin_minute AS m WHERE (m.site, m.bridge, m.unit) = "
    "(shipped.site, shipped.bridge, shipped.unit) AND m.minute < to_timestamp($4) ORDER BY m.minute DESC LIMIT 1) "
    "AS started ON true "
    "LEFT JOIN LATERAL (SELECT total FROM korrin_minute AS m WHERE (m.site, m.bridge, m.unit) = "
    "(shipped.site, shipped.bridge, shipped.unit) AND m.minute < to_timestamp($5) ORDER BY m.minute DESC LIMIT 1) "
    "AS ended ON true "
    "LEFT JOIN LATERAL (SELECT minute FROM korrin_minute AS m WHERE (m.site, m.bridge, m.unit) = "
    "(shipped.site, shipped.bridge, shipped.unit) AND m.minute >= to_timestamp($5) LIMIT 1) AS later ON true "
    "CROSS JOIN LATERAL (SELECT count(*), coalesce(sum(extract(epoch FROM g.\"end\" - g.start)), 0) AS seconds, "
    "coalesce(sum(g.estimate), 0) AS estimate FROM korrin_gap AS g WHERE (g.site, g.bridge, g.unit) = "
    "(shipped.site, shipped.bridge, shipped.unit) AND g.start >= to_timestamp($6) AND g.start < to_timestamp($7)) "
    "AS gaps ORDER BY shipped.place";

class FleetSource : public ReportSource {
public:
    FleetSource(const BridgeSettings& settings, const std::optional<std::string>& bridge)
        : database_(*settings.fleet) {
        // One snapshot for the whole report, however long it runs beside
        // the bridges' shipments.
        Read("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY", {});
        std::map<std::pair<std::string, std::string>, std::vector<std::string>> bridges;
        for (const auto& row : Read(kShipped, {bridge.value_or("")}))
            bridges[{row[0].value_or(""), row[2].value_or("")}].push_back(row[1].value_or(""));
        // A name misspelt, or of rows the role may not read, would otherwise
        // be a report of nothing that looks like one of idle units.
        if (bridge && bridges.empty())
            throw FleetReadError("the fleet's database holds nothing of bridge " + *bridge +
                                 " that this connection may read");
        // By site and address, as the map orders them.
        for (const auto& [key, names] : bridges) {
            const auto& [site, address] = key;
            auto configured = std::find_if(settings.units.begin(), settings.units.end(), [&](const UnitSettings& unit) {
                return site == settings.fleet->site && unit.address.Text() == address;
            });
            units_.push_back({site + "/" + address, configured == settings.units.end() ? nullptr : &*configured});
            for (const std::string& name : names) {
                sites_.AddText(site);
                bridges_.AddText(name);
                addresses_.AddText(address);
                of_.push_back(units_.size() - 1);
            }
        }
    }
    const std::vector<ReportedUnit>& Units() const override { return units_; }
    // Each bridge's figures as its own report would have them, added up:
    // the pulses of the bridges that can tell them, nothing when none can.
    std::vector<PeriodTotals> Totals(std::time_t from, std::time_t to) override {
        std::vector<PeriodTotals> totals(units_.size());
        if (of_.empty())
            return totals;
        const FleetRows rows = Read(kPeriod, {sites_.Text(), bridges_.Text(), addresses_.Text(),
                                              std::to_string(MinuteStart(from)), std::to_string(MinuteStart(to)),
                                              std::to_string(from), std::to_string(to)});
        for (std::size_t at = 0; at < rows.size() && at < of_.size(); ++at) {
            const auto& row = rows[at];
            PeriodTotals& unit = totals[of_[at]];
            if (row[0] && row[1] && row[2] == "t")
                unit.pulses = unit.pulses.value_or(0) + std::stoll(*row[1]) - std::stoll(*row[0]);
            unit.gaps.gaps += std::stoll(row[3].value_or("0"));
            unit.gaps.seconds += std::stod(row[4].value_or("0"));
            unit.gaps.estimate += std::stod(row[5].value_or("0"));
        }
        return totals;
    }

private:
    // The start of the minute the moment falls in, as the ledger's minutes are
    // numbered.
    static std::int64_t MinuteStart(std::time_t moment) {
        return (moment >= 0 ? moment / 60 : (moment - 59) / 60) * 60;
    }
    FleetRows Read(const char* statement, const std::vector<std::string>& values) {
        std::string problem;
        std::optional<FleetRows> rows = database_.Read(statement, values, problem);
        if (!rows)
            throw FleetReadError(problem);
        return *rows;
    }

    FleetDatabase database_;
    std::vector<ReportedUnit> units_;
    ArrayText sites_, bridges_, addresses_; // each bridge's unit, in the statement's arrays
    std::vector<std::size_t> of_;           // each bridge's unit's place in units_
};

} // namespace

void FleetReport(const BridgeSettings& settings, const std::optional<std::string>& bridge, std::time_t from,
                 std::time_t to, Period by, const std::function<bool(const std::string& line)>& write) {
    WriteReport([&] { return std::make_unique<FleetSource>(settings, bridge); }, from, to, by, write);
}
