// The fleet's database through libpq: connection, schema, and a batch's
// transaction.
#include "bridge/fleet_database.h"

#include "bridge/fault_points.h"
#include "bridge/postgres_array.h"

#include <libpq-fe.h>

#include <algorithm>
#include <cstdlib>

namespace {

// Every bridge of the fleet takes it while making or upgrading the schema,
// so that two at once do it once.
constexpr const char* kSchemaLock = "SELECT pg_advisory_xact_lock(4242424201)";
constexpr const char* kSchemaTable = "CREATE TABLE IF NOT EXISTS korrin_schema (version integer NOT NULL)";
// Run again, fleet init would otherwise be told that the table is there.
constexpr const char* kQuietInit = "SET LOCAL client_min_messages = warning";
// Version 1. Every key begins with the site and the bridge, so that bridges
// and sites share the tables without sharing a row; a unit goes by its
// address within its bridge.
constexpr const char* kSchema1 = R"(
CREATE TABLE korrin_minute (
    site text NOT NULL,
    bridge text NOT NULL,
    unit text NOT NULL,
    minute timestamptz NOT NULL,
    total bigint NOT NULL,
    pulses bigint NOT NULL,
    PRIMARY KEY (site, bridge, unit, minute));
CREATE TABLE korrin_gap (
    site text NOT NULL,
    bridge text NOT NULL,
    unit text NOT NULL,
    start timestamptz NOT NULL,
    "end" timestamptz NOT NULL,
    estimate double precision NOT NULL,
    why text NOT NULL,
    PRIMARY KEY (site, bridge, unit, start));
CREATE TABLE korrin_unit_state (
    site text NOT NULL,
    bridge text NOT NULL,
    unit text NOT NULL,
    total bigint,
    reading double precision,
    rate double precision NOT NULL,
    up boolean NOT NULL,
    read_at timestamptz,
    PRIMARY KEY (site, bridge, unit));
INSERT INTO korrin_schema (version) VALUES (1);
)";
// Version 2 upgrades version 1.
//
// Each unit's pulses and gaps by the hour, day and month, as the report has
// them: periods in the session's time zone (SET TIME ZONE, or the role's or
// database's TimeZone setting), a period's pulses nothing unless the bridge
// shipped a minute of the unit from before it and one from its end or later.
// A period with neither a minute nor a gap of the unit has no row. A unit of
// the fleet (korrin_consumption) is its address within its site, whichever
// bridges shipped it: their figures added up, the pulses of those that can
// tell them. The views read as the role that queries them, so that each
// role's rights on the tables hold through them.
//
// Each bridge connects as a role of its own name, a member of
// korrin_bridge; korrin_reader reads everything. Both are made before, by
// the statements in the manual. Row-level security, rather than grants to
// each bridge, keeps a bridge to its own rows: one policy serves every
// bridge, and a bridge added needs only its role; the policy's USING checks
// new rows too. Every bridge may SET ROLE korrin_bridge, its group, so no
// rows are the group's. The grants leave out
// UPDATE and DELETE of the history: a minute or gap once stored stays as
// it is. The tables' owner, who runs fleet init and owns the functions a
// bridge calls for what is not simply its own, passes over the policies,
// so they are not forced on it; a bridge's role never owns them.
//
// A unit's name in the fleet is its address within its site, and one bridge
// owns it: the first to claim it. The bridges change the owners table only
// through its functions, which run as the schema's owner and check that the
// caller is the bridge it names (or a superuser, as tests and a person at
// psql are): a bridge cannot claim or hand over for another.
constexpr const char* kSchema2 = R"(
CREATE VIEW korrin_bridge_consumption WITH (security_invoker = true) AS
WITH span AS (
    SELECT site, bridge, unit, min(minute) AS first, max(minute) AS last
    FROM korrin_minute GROUP BY site, bridge, unit),
counted AS (
    SELECT period, site, bridge, unit, date_trunc(period, minute) AS start, pulses, 0 AS gaps, 0 AS seconds,
        0 AS estimate
    FROM korrin_minute CROSS JOIN (VALUES ('hour'), ('day'), ('month')) AS periods(period)
    UNION ALL
    SELECT period, site, bridge, unit, date_trunc(period, start), 0, 1, extract(epoch FROM "end" - start), estimate
    FROM korrin_gap CROSS JOIN (VALUES ('hour'), ('day'), ('month')) AS periods(period))
SELECT counted.period, counted.site, counted.bridge, counted.unit, counted.start,
    counted.start + ('1 ' || counted.period)::interval AS "end",
    CASE WHEN span.first < counted.start AND span.last >= counted.start + ('1 ' || counted.period)::interval
        THEN sum(counted.pulses) END AS pulses,
    sum(counted.gaps) AS gaps, sum(counted.seconds) AS uncounted_seconds,
    sum(counted.estimate) AS estimated_uncounted_pulses
FROM counted LEFT JOIN span USING (site, bridge, unit)
GROUP BY counted.period, counted.site, counted.bridge, counted.unit, counted.start, span.first, span.last;
CREATE VIEW korrin_consumption WITH (security_invoker = true) AS
SELECT period, site, unit, start, "end", sum(pulses) AS pulses, sum(gaps) AS gaps,
    sum(uncounted_seconds) AS uncounted_seconds, sum(estimated_uncounted_pulses) AS estimated_uncounted_pulses,
    string_agg(bridge, ',' ORDER BY bridge) AS bridges
FROM korrin_bridge_consumption GROUP BY period, site, unit, start, "end";
GRANT SELECT ON korrin_schema TO korrin_bridge, korrin_reader;
GRANT SELECT, INSERT ON korrin_minute, korrin_gap TO korrin_bridge;
GRANT SELECT, INSERT, UPDATE (total, reading, rate, up, read_at) ON korrin_unit_state TO korrin_bridge;
GRANT SELECT ON korrin_minute, korrin_gap, korrin_unit_state, korrin_bridge_consumption, korrin_consumption
    TO korrin_reader;
ALTER TABLE korrin_minute ENABLE ROW LEVEL SECURITY;
ALTER TABLE korrin_gap ENABLE ROW LEVEL SECURITY;
ALTER TABLE korrin_unit_state ENABLE ROW LEVEL SECURITY;
CREATE POLICY korrin_own_rows ON korrin_minute TO korrin_bridge
    USING (bridge = current_user AND bridge <> 'korrin_bridge');
CREATE POLICY korrin_own_rows ON korrin_gap TO korrin_bridge
    USING (bridge = current_user AND bridge <> 'korrin_bridge');
CREATE POLICY korrin_own_rows ON korrin_unit_state TO korrin_bridge
    USING (bridge = current_user AND bridge <> 'korrin_bridge');
CREATE POLICY korrin_reads_all ON korrin_minute FOR SELECT TO korrin_reader USING (true);
CREATE POLICY korrin_reads_all ON korrin_gap FOR SELECT TO korrin_reader USING (true);
CREATE POLICY korrin_reads_all ON korrin_unit_state FOR SELECT TO korrin_reader USING (true);
CREATE TABLE korrin_owner (
    site text NOT NULL,
    unit text NOT NULL,
    bridge text NOT NULL,
    since timestamptz NOT NULL DEFAULT now(),
    handing_to text,
    handed_from text,
    handed_total bigint,
    handed_count integer,
    handed_read_at double precision,
    handed_unit_id integer,
    handed_model integer,
    PRIMARY KEY (site, unit));
ALTER TABLE korrin_owner ENABLE ROW LEVEL SECURITY;
GRANT SELECT ON korrin_owner TO korrin_reader;
CREATE POLICY korrin_reads_all ON korrin_owner FOR SELECT TO korrin_reader USING (true);
CREATE FUNCTION korrin_as_bridge(p_bridge text) RETURNS void LANGUAGE plpgsql AS $$
BEGIN
    IF p_bridge <> session_user AND NOT (SELECT rolsuper FROM pg_roles WHERE rolname = session_user) THEN
        RAISE EXCEPTION 'role % may not act as bridge %', session_user, p_bridge;
    END IF;
END $$;
CREATE FUNCTION korrin_claim(p_site text, p_bridge text, p_units text[])
RETURNS SETOF korrin_owner LANGUAGE plpgsql SECURITY DEFINER AS $$
BEGIN
    PERFORM korrin_as_bridge(p_bridge);
    -- In one order for every bridge: two bridges claiming the same units
    -- at once then wait for each other rather than deadlock.
    INSERT INTO korrin_owner (site, unit, bridge) SELECT p_site, claimed, p_bridge FROM unnest(p_units) AS claimed
        ORDER BY claimed ON CONFLICT DO NOTHING;
    RETURN QUERY SELECT * FROM korrin_owner WHERE site = p_site AND unit = ANY (p_units);
END $$;
CREATE FUNCTION korrin_hand_over(p_site text, p_unit text, p_from text, p_to text)
RETURNS void LANGUAGE plpgsql SECURITY DEFINER AS $$
DECLARE
    owner text;
BEGIN
    PERFORM korrin_as_bridge(p_from);
    SELECT bridge INTO owner FROM korrin_owner WHERE site = p_site AND unit = p_unit FOR UPDATE;
    IF owner IS DISTINCT FROM p_from THEN
        RAISE EXCEPTION 'unit % of site % is owned by %, not by %', p_unit, p_site, coalesce(owner, 'no bridge'), p_from;
    END IF;
    IF p_to = p_from THEN
        RAISE EXCEPTION 'unit % is owned by % already', p_unit, p_to;
    END IF;
    -- Each bridge connects as the role of its name, a member of
    -- korrin_bridge: a unit handed to a name without one would be let go to
    -- no bridge, and only a superuser could give it back.
    IF NOT EXISTS (SELECT FROM pg_roles
                   WHERE rolname = p_to AND rolcanlogin AND pg_has_role(oid, 'korrin_bridge', 'MEMBER')) THEN
        RAISE EXCEPTION 'bridge % has no role that may log in as a member of korrin_bridge, so no bridge would take '
            'unit % over', p_to, p_unit;
    END IF;
    UPDATE korrin_owner SET handing_to = p_to WHERE site = p_site AND unit = p_unit;
END $$;
CREATE FUNCTION korrin_let_go(p_site text, p_bridge text, p_unit text, p_total bigint, p_count integer,
                              p_read_at double precision, p_unit_id integer, p_model integer)
RETURNS void LANGUAGE plpgsql SECURITY DEFINER AS $$
BEGIN
    PERFORM korrin_as_bridge(p_bridge);
    UPDATE korrin_owner SET bridge = handing_to, since = now(), handing_to = NULL, handed_from = p_bridge,
        handed_total = p_total, handed_count = p_count, handed_read_at = p_read_at, handed_unit_id = p_unit_id,
        handed_model = p_model
    WHERE site = p_site AND unit = p_unit AND bridge = p_bridge AND handing_to IS NOT NULL;
END $$;
CREATE FUNCTION korrin_taken(p_site text, p_bridge text, p_units text[])
RETURNS void LANGUAGE plpgsql SECURITY DEFINER AS $$
BEGIN
    PERFORM korrin_as_bridge(p_bridge);
    UPDATE korrin_owner SET handed_total = NULL, handed_count = NULL, handed_read_at = NULL, handed_unit_id = NULL,
        handed_model = NULL
    WHERE site = p_site AND unit = ANY (p_units) AND bridge = p_bridge;
END $$;
DO $$
DECLARE
    declared text;
BEGIN
    FOREACH declared IN ARRAY ARRAY['korrin_as_bridge(text)', 'korrin_claim(text, text, text[])',
        'korrin_hand_over(text, text, text, text)',
        'korrin_let_go(text, text, text, bigint, integer, double precision, integer, integer)',
        'korrin_taken(text, text, text[])'] LOOP
        EXECUTE format('ALTER FUNCTION %s SET search_path = %I, pg_temp', declared, current_schema());
        EXECUTE format('REVOKE EXECUTE ON FUNCTION %s FROM PUBLIC', declared);
    END LOOP;
END $$;
GRANT EXECUTE ON FUNCTION korrin_claim(text, text, text[]), korrin_hand_over(text, text, text, text),
    korrin_let_go(text, text, text, bigint, integer, double precision, integer, integer),
    korrin_taken(text, text, text[]) TO korrin_bridge;
INSERT INTO korrin_schema (version) VALUES (2);
)";

// The rows go as arrays, one a column, unnested by the server: a batch of
// thousands of rows is a handful of statements.
constexpr const char* kInsertMinutes =
    "INSERT INTO korrin_minute (site, bridge, unit, minute, total, pulses) "
    "SELECT $1, $2, unit, to_timestamp(minute * 60), total, pulses "
    "FROM unnest($3::text[], $4::bigint[], $5::bigint[], $6::bigint[]) AS shipped(unit, minute, total, pulses) "
    "ON CONFLICT DO NOTHING";
constexpr const char* kOtherMinutes =
    "SELECT shipped.unit, 'the minute of ' || min(stored.minute)::text "
    "FROM unnest($3::text[], $4::bigint[], $5::bigint[], $6::bigint[]) AS shipped(unit, minute, total, pulses) "
    "JOIN korrin_minute AS stored ON stored.site = $1 AND stored.bridge = $2 AND stored.unit = shipped.unit "
    "AND stored.minute = to_timestamp(shipped.minute * 60) "
    "WHERE (stored.total, stored.pulses) IS DISTINCT FROM (shipped.total, shipped.pulses) GROUP BY shipped.unit";
constexpr const char* kInsertGaps =
    "INSERT INTO korrin_gap (site, bridge, unit, start, \"end\", estimate, why) "
    "SELECT $1, $2, unit, to_timestamp(start), to_timestamp(\"end\"), estimate, why "
    "FROM unnest($3::text[], $4::float8[], $5::float8[], $6::float8[], $7::text[]) "
    "AS shipped(unit, start, \"end\", estimate, why) ON CONFLICT DO NOTHING";
constexpr const char* kOtherGaps =
    "SELECT shipped.unit, 'the gap from ' || min(stored.start)::text "
    "FROM unnest($3::text[], $4::float8[], $5::float8[], $6::float8[], $7::text[]) "
    "AS shipped(unit, start, \"end\", estimate, why) "
    "JOIN korrin_gap AS stored ON stored.site = $1 AND stored.bridge = $2 AND stored.unit = shipped.unit "
    "AND stored.start = to_timestamp(shipped.start) "
    "WHERE (stored.\"end\", stored.estimate, stored.why) IS DISTINCT FROM "
    "(to_timestamp(shipped.\"end\"), shipped.estimate, shipped.why) GROUP BY shipped.unit";
constexpr const char* kStates =
    "INSERT INTO korrin_unit_state (site, bridge, unit, total, reading, rate, up, read_at) "
    "SELECT $1, $2, unit, total, reading, rate, up, to_timestamp(read_at) "
    "FROM unnest($3::text[], $4::bigint[], $5::float8[], $6::float8[], $7::boolean[], $8::float8[]) "
    "AS state(unit, total, reading, rate, up, read_at) "
    "ON CONFLICT (site, bridge, unit) DO UPDATE SET total = excluded.total, reading = excluded.reading, "
    "rate = excluded.rate, up = excluded.up, read_at = excluded.read_at "
    // A state from before never replaces a later one: a ledger restored
    // from a backup ships its older state too.
    "WHERE excluded.read_at IS NULL OR korrin_unit_state.read_at IS NULL "
    "OR excluded.read_at >= korrin_unit_state.read_at";
constexpr const char* kClaim =
    "SELECT unit, bridge, coalesce(handing_to, ''), coalesce(handed_from, ''), handed_total, handed_count, "
    "handed_read_at, handed_unit_id, handed_model FROM korrin_claim($1, $2, $3::text[])";
constexpr const char* kTaken = "SELECT korrin_taken($1, $2, $3::text[])";
constexpr const char* kLetGo = "SELECT korrin_let_go($1, $2, $3, $4, $5, $6, $7, $8)";

// What every connection is opened with unless the connection string says
// otherwise, so that a primary gone is noticed in good time and no shipment
// waits for ever on a connection whose other end has gone. None of it holds
// a reading: the link waits on a thread of its own.
struct ConnectionDefault {
    const char* key;
    const char* value;
};
constexpr ConnectionDefault kConnectionDefaults[] = {
    // A host that does not answer is given up on, each of several in turn.
    {"connect_timeout", "10"},
    // Of several hosts the primary, whichever it is since a failover; and
    // never a standby, where every shipment would fail.
    {"target_session_attrs", "read-write"},
    // Over TCP a connection quiet for 10 s is probed, and given up after
    // three probes 5 s apart go unanswered, or once data sent has gone
    // unacknowledged for 30 s.
    {"keepalives", "1"},
    {"keepalives_idle", "10"},
    {"keepalives_interval", "5"},
    {"keepalives_count", "3"},
    {"tcp_user_timeout", "30000"},
    {"fallback_application_name", "korrin-bridge"},
};

// A statement of a shipment that runs longer (held by a lock someone else
// keeps, say) is cancelled, and the batch sent again at the next interval,
// with the log saying why; unless the string's options, the role or the
// database set a statement_timeout of their own. Set in the shipment's
// transaction, as an options of ours in the string would take the place of
// the operator's, and a report may take its time. The COMMIT's wait for a
// synchronous standby is no statement's to cancel: PostgreSQL ends the
// timeout before it.
constexpr const char* kStatementTimeout =
    "SELECT CASE WHEN current_setting('statement_timeout') = '0' "
    "THEN set_config('statement_timeout', '60s', true) END";

} // namespace

const char* const kFleetSchemaSteps[kFleetSchema] = {kSchema1, kSchema2};

std::size_t FleetBatch::Rows() const {
    std::size_t count = 0;
    for (const Unshipped& unit : rows)
        count += unit.minutes.size() + unit.gaps.size();
    return count;
}

FleetDatabase::~FleetDatabase() { Close(); }

void FleetDatabase::Close() {
    {
        std::lock_guard<std::mutex> hold(cancelLock_);
        if (cancel_)
            PQfreeCancel(cancel_);
        cancel_ = nullptr;
    }
    if (connection_)
        PQfinish(connection_);
    connection_ = nullptr;
}

void FleetDatabase::Cancel() {
    std::lock_guard<std::mutex> hold(cancelLock_);
    char ignored[256];
    if (cancel_)
        PQcancel(cancel_, ignored, sizeof ignored);
}

namespace {

// libpq's words on one line, as a log line and a label hold them: its
// lines go on with a tab, and each host it tried begins one of its own.
std::string OneLine(std::string words) {
    while (!words.empty() && (words.back() == '\n' || words.back() == ' '))
        words.pop_back();
    std::string line;
    for (std::size_t at = 0; at < words.size(); ++at) {
        if (words[at] != '\n')
            line += words[at];
        else if (at + 1 < words.size() && words[at + 1] == '\t')
            line += ' ', ++at;
        else
            line += "; ";
    }
    return line;
}

} // namespace

std::string FleetDatabase::Fault(const char* doing) {
    return std::string(doing) + ": " + OneLine(connection_ ? PQerrorMessage(connection_) : "out of memory");
}

std::optional<std::string> FleetDatabase::Execute(const char* statement, int count, const char* const* values,
                                                  long long* rows) {
    // Without values, PQexec: the schema's statements go as one.
    PGresult* result = count == 0 ? PQexec(connection_, statement)
                                  : PQexecParams(connection_, statement, count, nullptr, values, nullptr, nullptr, 0);
    const ExecStatusType status = PQresultStatus(result);
    std::optional<std::string> fault;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        const std::string words = OneLine(PQresultErrorMessage(result));
        fault = words.empty() ? Fault("the database") : words;
    } else if (rows) {
        *rows = std::atoll(PQcmdTuples(result));
    }
    PQclear(result);
    return fault;
}

std::optional<std::string> FleetDatabase::Claim(const FleetBatch& batch, FleetOutcome& outcome) {
    ArrayText claims;
    for (const std::string& unit : batch.claims)
        claims.AddText(unit);
    const std::string units = claims.Text();
    const char* values[] = {settings_.site.c_str(), settings_.bridge.c_str(), units.c_str()};
    PGresult* result = PQexecParams(connection_, kClaim, 3, nullptr, values, nullptr, nullptr, 0);
    if (PQresultStatus(result) != PGRES_TUPLES_OK) {
        PQclear(result);
        return Fault("cannot claim the units");
    }
    for (int row = 0; row < PQntuples(result); ++row) {
        FleetOwner owner{PQgetvalue(result, row, 0), PQgetvalue(result, row, 1), PQgetvalue(result, row, 2),
                         PQgetvalue(result, row, 3), std::nullopt};
        if (!PQgetisnull(result, row, 4)) {
            UnitRecord handed;
            handed.total = std::atoll(PQgetvalue(result, row, 4));
            handed.rawCount = static_cast<unsigned>(std::atoll(PQgetvalue(result, row, 5)));
            handed.readAt = std::atof(PQgetvalue(result, row, 6));
            handed.unitId = std::atoi(PQgetvalue(result, row, 7));
            handed.model = std::atoi(PQgetvalue(result, row, 8));
            handed.measurement = Measurement::Running;
            handed.epoch = 1;
            owner.handed = handed;
        }
        outcome.owners.push_back(std::move(owner));
    }
    PQclear(result);
    // Rows and states of a unit another bridge owns are refused; those of a
    // unit this bridge handed over and let go still ship, as they were counted
    // before the hand-over. Those of a unit handed over to this bridge are
    // refused until it has taken the handed record: counted here before, on
    // its own, they hold pulses the old owner shipped.
    auto refuse = [&](const std::string& unit, bool letGo) {
        const bool taken = std::find(batch.taken.begin(), batch.taken.end(), unit) != batch.taken.end();
        for (const FleetOwner& owner : outcome.owners)
            if (owner.unit == unit &&
                (owner.bridge == settings_.bridge ? owner.handed && !taken
                                                  : !(letGo && owner.handedFrom == settings_.bridge)))
                outcome.refused = true;
    };
    for (const Unshipped& rows : batch.rows)
        refuse(rows.address, std::find(batch.letGo.begin(), batch.letGo.end(), rows.address) != batch.letGo.end());
    for (const FleetUnitState& state : batch.states)
        refuse(state.unit, false);
    return std::nullopt;
}

std::optional<std::string> FleetDatabase::HandOver(const std::string& unit, const std::string& to) {
    if (std::optional<std::string> problem = Connect())
        return problem;
    const char* values[] = {settings_.site.c_str(), unit.c_str(), settings_.bridge.c_str(), to.c_str()};
    return Execute("SELECT korrin_hand_over($1, $2, $3, $4)", 4, values);
}

std::optional<std::string> FleetDatabase::Connect() {
    if (connection_ && PQstatus(connection_) == CONNECTION_OK)
        return std::nullopt;
    if (std::optional<std::string> problem = Open())
        return problem;
    if (std::optional<std::string> problem = CheckSchema()) {
        Close();
        return problem;
    }
    return std::nullopt;
}

std::optional<std::string> FleetDatabase::Open() {
    Close();
    // The connection string is expanded in dbname's place: a key it names
    // takes the place of the default before it, and the password from its
    // file comes after, where nothing in the string can be taken for it.
    std::vector<const char*> keys, values;
    for (const ConnectionDefault& setting : kConnectionDefaults) {
        keys.push_back(setting.key);
        values.push_back(setting.value);
    }
    keys.push_back("dbname");
    values.push_back(settings_.database.c_str());
    if (!settings_.password.empty()) {
        keys.push_back("password");
        values.push_back(settings_.password.c_str());
    }
    keys.push_back(nullptr);
    values.push_back(nullptr);
    connection_ = PQconnectdbParams(keys.data(), values.data(), 1);
    if (!connection_ || PQstatus(connection_) != CONNECTION_OK) {
        std::string words = Fault("cannot connect to the fleet's database");
        Close();
        return words;
    }
    // The server's warnings (its shutdown, say) in the bridge's log, not on
    // a line of their own.
    PQsetNoticeProcessor(
        connection_,
        [](void*, const char* message) { std::fprintf(stderr, "korrin-bridge: fleet: %s\n", OneLine(message).c_str()); },
        nullptr);
    {
        std::lock_guard<std::mutex> hold(cancelLock_);
        cancel_ = PQgetCancel(connection_);
    }
    return std::nullopt;
}

std::optional<std::string> FleetDatabase::CheckSchema() {
    PGresult* result = PQexec(connection_, "SELECT CASE WHEN to_regclass('korrin_schema') IS NULL THEN -1 "
                                           "ELSE (SELECT coalesce(max(version), 0) FROM korrin_schema) END");
    const bool read = PQresultStatus(result) == PGRES_TUPLES_OK && PQntuples(result) == 1;
    const int version = read ? std::atoi(PQgetvalue(result, 0, 0)) : 0;
    PQclear(result);
    if (!read)
        return Fault("cannot read the fleet's schema");
    if (version > kFleetSchema)
        return "the fleet's database has schema version " + std::to_string(version) +
               ", made by a newer korrin-bridge; this one knows version " + std::to_string(kFleetSchema) +
               " and ships nothing to it";
    if (version < kFleetSchema)
        return "the fleet's database has no korrin schema of version " + std::to_string(kFleetSchema) +
               "; korrin-bridge --config FILE fleet init makes it";
    return std::nullopt;
}

// The policies let a role write the rows of the bridge of its name alone:
// under another, every row would be refused one shipment after another.
// Those who pass over the policies may ship under any name; a report reads
// as any role.
std::optional<std::string> FleetDatabase::CheckRole() {
    const char* values[] = {settings_.bridge.c_str()};
    PGresult* result = PQexecParams(connection_,
                                    "SELECT current_user, current_user = $1 OR rolsuper OR rolbypassrls "
                                    "FROM pg_roles WHERE rolname = current_user",
                                    1, nullptr, values, nullptr, nullptr, 0);
    const bool read = PQresultStatus(result) == PGRES_TUPLES_OK && PQntuples(result) == 1;
    const std::string role = read ? PQgetvalue(result, 0, 0) : "";
    const bool mayShip = read && std::string(PQgetvalue(result, 0, 1)) == "t";
    PQclear(result);
    if (!read)
        return Fault("cannot read the role connected as");
    if (!mayShip)
        return "connected as the role " + role + ", which may store no rows of the bridge " + settings_.bridge +
               ": each bridge connects as the role named as its [fleet] bridge";
    return std::nullopt;
}

std::optional<std::string> FleetDatabase::Init() {
    if (std::optional<std::string> problem = Open())
        return problem;
    std::optional<std::string> fault = Execute("BEGIN");
    for (const char* statement : {kQuietInit, kSchemaLock, kSchemaTable})
        if (!fault)
            fault = Execute(statement);
    if (!fault) {
        PGresult* result = PQexec(connection_, "SELECT coalesce(max(version), 0) FROM korrin_schema");
        const int version = PQresultStatus(result) == PGRES_TUPLES_OK ? std::atoi(PQgetvalue(result, 0, 0)) : -1;
        PQclear(result);
        if (version < 0)
            fault = Fault("cannot read the fleet's schema");
        else if (version > kFleetSchema)
            fault = "the fleet's database has schema version " + std::to_string(version) +
                    ", made by a newer korrin-bridge; this one knows version " + std::to_string(kFleetSchema) +
                    " and leaves it untouched";
        else
            for (int step = version; step < kFleetSchema && !fault; ++step)
                fault = Execute(kFleetSchemaSteps[step]);
    }
    if (!fault)
        fault = Execute("COMMIT");
    if (fault)
        Execute("ROLLBACK");
    return fault;
}

std::optional<FleetRows> FleetDatabase::Read(const char* statement, const std::vector<std::string>& values,
                                             std::string& problem) {
    if (std::optional<std::string> fault = Connect()) {
        problem = *fault;
        return std::nullopt;
    }
    std::vector<const char*> texts;
    for (const std::string& value : values)
        texts.push_back(value.c_str());
    PGresult* result = PQexecParams(connection_, statement, static_cast<int>(texts.size()), nullptr, texts.data(),
                                    nullptr, nullptr, 0);
    std::optional<FleetRows> rows;
    const ExecStatusType status = PQresultStatus(result);
    if (status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK) {
        rows.emplace();
        for (int row = 0; row < PQntuples(result); ++row) {
            rows->emplace_back();
            for (int column = 0; column < PQnfields(result); ++column)
                rows->back().push_back(PQgetisnull(result, row, column)
                                           ? std::nullopt
                                           : std::optional<std::string>(PQgetvalue(result, row, column)));
        }
    } else {
        problem = Fault("cannot read the fleet's database");
    }
    PQclear(result);
    return rows;
}

std::optional<std::string> FleetDatabase::ConnectToShip() {
    if (connection_ && PQstatus(connection_) == CONNECTION_OK)
        return std::nullopt;
    std::optional<std::string> problem = Connect();
    if (!problem)
        problem = CheckRole();
    if (problem)
        Close();
    return problem;
}

FleetOutcome FleetDatabase::Ship(const FleetBatch& batch) {
    FleetOutcome outcome;
    if (std::optional<std::string> problem = ConnectToShip()) {
        outcome.problem = *problem;
        return outcome;
    }
    ArrayText minuteUnits, minutes, totals, pulses;
    ArrayText gapUnits, starts, ends, estimates, whys;
    long long minuteRows = 0, gapRows = 0;
    for (const Unshipped& unit : batch.rows) {
        minuteRows += static_cast<long long>(unit.minutes.size());
        gapRows += static_cast<long long>(unit.gaps.size());
        std::int64_t before = unit.totalBefore;
        for (const MinuteTotal& minute : unit.minutes) {
            minuteUnits.AddText(unit.address);
            minutes.Add(minute.minute);
            totals.Add(minute.total);
            pulses.Add(minute.total - before);
            before = minute.total;
        }
        for (const Gap& gap : unit.gaps) {
            gapUnits.AddText(unit.address);
            starts.Add(gap.start);
            ends.Add(gap.end);
            estimates.Add(gap.estimate);
            whys.AddText(gap.why);
        }
    }
    ArrayText stateUnits, stateTotals, readings, rates, ups, readAts;
    for (const FleetUnitState& state : batch.states) {
        stateUnits.AddText(state.unit);
        state.total ? stateTotals.Add(*state.total) : stateTotals.AddNull();
        state.reading ? readings.Add(*state.reading) : readings.AddNull();
        rates.Add(state.rate);
        ups.Add(state.up);
        state.readAt ? readAts.Add(*state.readAt) : readAts.AddNull();
    }
    const std::string minuteColumns[] = {minuteUnits.Text(), minutes.Text(), totals.Text(), pulses.Text()};
    const std::string gapColumns[] = {gapUnits.Text(), starts.Text(), ends.Text(), estimates.Text(), whys.Text()};
    const std::string stateColumns[] = {stateUnits.Text(), stateTotals.Text(), readings.Text(),
                                        rates.Text(),      ups.Text(),         readAts.Text()};
    const char* minuteValues[] = {settings_.site.c_str(), settings_.bridge.c_str(), minuteColumns[0].c_str(),
                                  minuteColumns[1].c_str(), minuteColumns[2].c_str(), minuteColumns[3].c_str()};
    const char* gapValues[] = {settings_.site.c_str(),  settings_.bridge.c_str(), gapColumns[0].c_str(),
                               gapColumns[1].c_str(), gapColumns[2].c_str(),   gapColumns[3].c_str(),
                               gapColumns[4].c_str()};
    const char* stateValues[] = {settings_.site.c_str(),   settings_.bridge.c_str(), stateColumns[0].c_str(),
                                 stateColumns[1].c_str(), stateColumns[2].c_str(), stateColumns[3].c_str(),
                                 stateColumns[4].c_str(), stateColumns[5].c_str()};

    FaultPoint("fleet.before_send");
    std::optional<std::string> fault = Execute("BEGIN");
    long long minutesTaken = 0, gapsTaken = 0;
    if (!fault)
        fault = Execute(kStatementTimeout);
    if (!fault)
        fault = Claim(batch, outcome);
    if (!fault && outcome.refused) {
        Execute("ROLLBACK");
        return outcome;
    }
    if (!fault && !batch.taken.empty()) {
        ArrayText taken;
        for (const std::string& unit : batch.taken)
            taken.AddText(unit);
        const std::string units = taken.Text();
        const char* values[] = {settings_.site.c_str(), settings_.bridge.c_str(), units.c_str()};
        fault = Execute(kTaken, 3, values);
    }
    if (!fault)
        fault = Execute(kInsertMinutes, 6, minuteValues, &minutesTaken);
    if (!fault)
        fault = Execute(kInsertGaps, 7, gapValues, &gapsTaken);
    // A row that was there before holds the ledger's values, as when a
    // shipment committed but its mark did not move; any other is a conflict.
    // Compared only when the insert left some out: the comparison's plan
    // follows the server's statistics, and for a bridge they do not know yet
    // it reads all the bridge's rows, at every batch of a backlog.
    for (const auto& [statement, count, values, taken] :
         {std::tuple{kOtherMinutes, 6, minuteValues, minutesTaken == minuteRows},
          std::tuple{kOtherGaps, 7, gapValues, gapsTaken == gapRows}}) {
        if (fault)
            break;
        if (taken)
            continue;
        PGresult* result = PQexecParams(connection_, statement, count, nullptr, values, nullptr, nullptr, 0);
        if (PQresultStatus(result) != PGRES_TUPLES_OK)
            fault = Fault("cannot compare the rows stored");
        else
            for (int row = 0; row < PQntuples(result); ++row)
                outcome.conflicts.push_back({PQgetvalue(result, row, 0), PQgetvalue(result, row, 1)});
        PQclear(result);
    }
    if (!fault && !outcome.conflicts.empty()) {
        Execute("ROLLBACK");
        return outcome;
    }
    if (!fault)
        fault = Execute(kStates, 8, stateValues);
    // After the unit's last rows and state, in their transaction: the new
    // owner finds them all there once it owns the unit.
    for (const LedgerEntry& handed : batch.handing) {
        if (fault)
            break;
        const UnitRecord& record = handed.record;
        const std::string total = std::to_string(record.total), count = std::to_string(record.rawCount),
                          readAt = std::to_string(record.readAt), unitId = std::to_string(record.unitId),
                          model = std::to_string(record.model);
        const char* values[] = {settings_.site.c_str(), settings_.bridge.c_str(), handed.address.c_str(), total.c_str(),
                                count.c_str(),          readAt.c_str(),           unitId.c_str(),         model.c_str()};
        fault = Execute(kLetGo, 8, values);
    }
    if (!fault) {
        FaultPoint("fleet.before_commit");
        fault = Execute("COMMIT");
    }
    if (fault) {
        // A connection lost at the COMMIT leaves unknown whether it took:
        // the rows are sent again, and those already there found equal.
        outcome.problem = *fault;
        if (PQstatus(connection_) == CONNECTION_OK)
            Execute("ROLLBACK");
        else
            Close();
        return outcome;
    }
    outcome.committed = true;
    return outcome;
}
