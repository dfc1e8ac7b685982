/*
 * Serves the bridge's state as Modbus registers and bits. Two tables give each register field an
 * offset, a width and a function that computes its value; Map::Registers walks them and keeps the
 * words that fall in the range asked for, while MapTables prints the same tables as Markdown.
 * Nothing is cached: values are worked out from the live units on each read. Map only remembers
 * which unit has which block, through pointers into the bridge, so the bridge must outlive it and
 * its set of units must stay as it was when the map was built.
 */
#include "bridge/modbus_map.h"

#include "protocol/reply_decoding.h"
#include "protocol/unit_models.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace modbus {

namespace {

// No two bytes of a probe are alike, so a client that joins words in another order sees a
// different number at once.
constexpr std::uint64_t kWordProbe32 = 0x01020304;
constexpr std::uint64_t kWordProbe64 = 0x0102030405060708;

// Fits a value into a two-register field: without the clamp a larger one would lose its high words
// and wrap to a small number. Negative values become 0.
std::uint64_t Clamped32(double value) {
    return static_cast<std::uint64_t>(std::clamp(value, 0.0, static_cast<double>(0xFFFFFFFFu)));
}

// 0 when there are no units, which leaves a map of the header block alone.
int HighestBlock(const Bridge& bridge) {
    int highest = 0;
    for (const auto& unit : bridge.units)
        highest = std::max(highest, unit->settings.modbusBlock);
    return highest;
}

// False for a block without a unit too, so code behind this test may use f.unit and ShownOf
// without a null check.
bool Exact(const Figures& f) { return f.unit && f.unit->settings.counting == Counting::Exact; }

const Committed* ShownOf(const Figures& f) { return Exact(f) ? &Shown(f.bridge, *f.unit) : nullptr; }

// The meter's reading in units of its last digit: exact where the pulses per
// unit are a power of ten, as they mostly are, and no float for a PLC to
// convert.
std::uint64_t ScaledReading(const Figures& f) {
    // Covers a rate unit as well as an empty block; past this line both f.unit and ShownOf(f) are
    // set.
    if (!Exact(f))
        return 0;
    const UnitSettings& s = f.unit->settings;
    // With 1000 pulses per unit and a precision of 3, a start reading of 12.5 and a total of 250
    // give 12500 + 250 = 12750, read as 12.750.
    const long double ten = std::pow(10.0L, ReadingPrecision(s.pulsesPerUnit));
    // Long double has a 64-bit mantissa: every whole reading a u64 holds.
    const long double scaled = std::round(static_cast<long double>(s.startReading) * ten +
                                          static_cast<long double>(ShownOf(f)->record.total) * ten / s.pulsesPerUnit);
    // Converting a floating value too large for the integer type is undefined, so the reading
    // stops at the highest u64 instead.
    return scaled >= 18446744073709551615.0L ? std::numeric_limits<std::uint64_t>::max()
                                             : static_cast<std::uint64_t>(scaled);
}

std::uint64_t SecondsSinceReading(const Figures& f) {
    if (!f.unit)
        return kNeverRead;
    // An exact unit's time comes from the same committed record as its total, so the age belongs
    // to the figure shown beside it. A rate unit has no such record here and uses its running one.
    const double readAt = Exact(f) ? ShownOf(f)->record.readAt : f.unit->record.readAt;
    // A readAt of 0 means no reading yet. If the wall clock was set back, the negative age is
    // clamped to 0.
    return readAt > 0 ? Clamped32(std::floor(f.now - readAt)) : kNeverRead;
}

} // namespace

// These functions are called with f.unit null, so they may use only the bridge. In both tables
// fields must not overlap and must end within kBlockSize; registers that no field covers read 0.
const std::vector<RegisterField> kHeaderFields = {
    {0, 1, "map version", "1; another number once a field moves or changes its meaning",
     [](const Figures&) -> std::uint64_t { return kMapVersion; }},
    {1, 1, "units", "units in the map", [](const Figures& f) -> std::uint64_t { return f.bridge.units.size(); }},
    {2, 1, "block size", "64: unit block B starts at register 64 × B",
     [](const Figures&) -> std::uint64_t { return kBlockSize; }},
    {3, 1, "highest block", "the highest block a unit has; the map ends with it",
     [](const Figures& f) -> std::uint64_t { return HighestBlock(f.bridge); }},
    {4, 2, "word order, 32 bits", "0x0102 0x0304: the most significant word first",
     [](const Figures&) { return kWordProbe32; }},
    {6, 4, "word order, 64 bits", "0x0102 0x0304 0x0506 0x0708",
     [](const Figures&) { return kWordProbe64; }},
};

// Also evaluated for blocks no unit has, so every function here must cope with a null f.unit. Such
// a block reads 0 throughout, except for seconds since reading, which is kNeverRead.
const std::vector<RegisterField> kUnitFields = {
    {0, 4, "total", "pulses counted since the take-over, as the ledger holds them on disk; 0 for a rate unit",
     [](const Figures& f) -> std::uint64_t { return Exact(f) ? ShownOf(f)->record.total : 0; }},
    {4, 4, "meter reading", "the reading × 10^scale: start_reading plus total over pulses_per_unit", ScaledReading},
    {8, 1, "scale", "digits after the point of the meter reading: enough to show one pulse",
     [](const Figures& f) -> std::uint64_t { return f.unit ? ReadingPrecision(f.unit->settings.pulsesPerUnit) : 0; }},
    {9, 2, "rate", "pulses per second × 1000",
     [](const Figures& f) -> std::uint64_t {
         if (!f.unit)
             return 0;
         // Thousandths keep the fraction without a float: 2.5 pulses per second is sent as 2500.
         return Clamped32(std::round(1000 * ShownRate(*f.unit, Shown(f.bridge, *f.unit))));
     }},
    {11, 1, "up", "1 while the last reading succeeded, 0 otherwise",
     [](const Figures& f) -> std::uint64_t { return f.unit && f.unit->health.up; }},
    {12, 1, "counting", "1 exact, 2 rate; 0 where no unit has the block",
     [](const Figures& f) -> std::uint64_t { return f.unit ? (Exact(f) ? 1 : 2) : 0; }},
    {13, 2, "gaps", "spans in which pulses went uncounted or may have",
     [](const Figures& f) -> std::uint64_t { return Exact(f) ? Clamped32(ShownOf(f)->gaps.gaps) : 0; }},
    {15, 2, "uncounted seconds", "the gaps' length, in whole seconds",
     [](const Figures& f) -> std::uint64_t { return Exact(f) ? Clamped32(std::floor(ShownOf(f)->gaps.seconds)) : 0; }},
    {17, 2, "seconds since reading", "since the reading the total is from; 0xFFFFFFFF before the first",
     SecondsSinceReading},
    {19, 2, "generation",
     "changes when the block's figures could mean something else: another unit, or its counting, pulses_per_unit "
     "or start_reading changed; 0 where no unit has the block",
     [](const Figures& f) -> std::uint64_t { return f.unit ? Generation(f.unit->settings) : 0; }},
    {21, 2, "address", "the unit's IPv4 address, its first byte most significant",
     [](const Figures& f) -> std::uint64_t {
         return f.unit ? asio::ip::make_address_v4(f.unit->settings.address.address).to_uint() : 0;
     }},
    {23, 1, "port", "the unit's TCP port", [](const Figures& f) -> std::uint64_t { return f.unit ? f.unit->settings.address.port : 0; }},
    {24, 1, "inputs", "DI1 in bit 0 to DI5 in bit 4, as last read",
     [](const Figures& f) -> std::uint64_t { return f.unit ? f.unit->found.inputs : 0; }},
    {25, 1, "outputs", "DO1 in bit 0 to DO3 in bit 2, as last read or switched",
     [](const Figures& f) -> std::uint64_t { return f.unit ? f.unit->found.outputs : 0; }},
};

std::string MapTables() {
    std::string text;
    // The prefix turns an offset into the register as a reader looks it up: field 8 is "8" in the
    // header and "64 × B + 8" in a unit's block.
    auto table = [&](const std::vector<RegisterField>& fields, const char* at) {
        text += "| register | words | field | holds |\n| --- | --- | --- | --- |\n";
        for (const RegisterField& field : fields)
            text += "| " + std::string(at) + std::to_string(field.offset) + " | " + std::to_string(field.words) +
                    " | " + field.name + " | " + field.meaning + " |\n";
    };
    table(kHeaderFields, "");
    text += "\n";
    table(kUnitFields, "64 × B + ");
    text += "\n| bits | table (functions) | hold |\n| --- | --- | --- |\n";
    text += "| 64 × B + 0 to " + std::to_string(kInputsInBlock - 1) + " | discrete inputs (2) | DI1 to DI" +
            std::to_string(kInputsInBlock) + ", as last read |\n";
    text += "| 64 × B + 0 to " + std::to_string(kOutputsInBlock - 1) + " | coils (1; 5 and 15 to write) | DO1 to DO" +
            std::to_string(kOutputsInBlock) + ", written only where outputs_writable = true |\n";
    return text;
}

// Depends on settings alone, so a restart leaves it unchanged, as does moving the unit to another
// block. Changing the text's format would change the number of every unit.
std::uint32_t Generation(const UnitSettings& unit) {
    char text[160];
    // 17 significant digits tell any two different doubles apart, so even the smallest change of
    // scale or start reading alters the text.
    std::snprintf(text, sizeof text, "%s %s %.17g %.17g", unit.address.Text().c_str(),
                  unit.counting == Counting::Exact ? "exact" : "rate", unit.pulsesPerUnit, unit.startReading);
    std::uint32_t digest = 2166136261u; // FNV-1a
    for (const char* c = text; *c; ++c)
        digest = (digest ^ static_cast<unsigned char>(*c)) * 16777619u;
    // 0 is kept for blocks without a unit, so a digest that happens to be 0 becomes 1.
    return digest == 0 ? 1 : digest;
}

Map::Map(const Bridge& bridge) : bridge_(bridge) {
    const int highest = HighestBlock(bridge);
    // One slot for each block number up to the highest, slot 0 included, so a block number indexes
    // directly. Gaps stay null, and a later unit with the same block replaces an earlier one.
    blocks_.assign(highest + 1, nullptr);
    for (const auto& unit : bridge.units)
        blocks_[unit->settings.modbusBlock] = unit.get();
    // With 3 as the highest block the map has 256 places, 0 to 255, for registers and bits alike.
    extent_ = (highest + 1) * kBlockSize;
}

std::optional<std::vector<std::uint16_t>> Map::Registers(int address, int quantity, double now) const {
    if (!InMap(address, quantity))
        return std::nullopt;
    std::vector<std::uint16_t> registers(quantity, 0);
    // Visits each block the range touches: address 70 with quantity 60 starts in block 1 and also
    // takes in block 2, which begins at 128, before the end at 130.
    for (int block = address / kBlockSize; block * kBlockSize < address + quantity; ++block) {
        const Figures figures{bridge_, block == 0 ? nullptr : blocks_[block], now};
        for (const RegisterField& field : block == 0 ? kHeaderFields : kUnitFields) {
            const std::uint64_t value = field.value(figures);
            for (int word = 0; word < field.words; ++word) {
                // The field's word as an index into the answer, outside it when the range cuts
                // through a field. A read of 2 registers from 66 gets total's words at -2, -1, 0
                // and 1, and keeps the lower two. Fields split over two requests may mix two
                // values.
                const int at = block * kBlockSize + field.offset + word - address;
                if (at >= 0 && at < quantity)
                    registers[at] = static_cast<std::uint16_t>(value >> (16 * (field.words - 1 - word)));
            }
        }
    }
    return registers;
}

std::optional<std::vector<bool>> Map::Bits(int address, int quantity, int inBlock,
                                           int (*lit)(const UnitRun& unit, int bit)) const {
    if (!InMap(address, quantity))
        return std::nullopt;
    std::vector<bool> bits(quantity, false);
    for (int at = address; at < address + quantity; ++at)
        if (const UnitRun* unit = blocks_[at / kBlockSize]; unit && at % kBlockSize < inBlock)
            bits[at - address] = lit(*unit, at % kBlockSize);
    return bits;
}

std::optional<std::vector<bool>> Map::Inputs(int address, int quantity) const {
    return Bits(address, quantity, kInputsInBlock,
                [](const UnitRun& unit, int input) { return (unit.found.inputs >> input) & 1; });
}

std::optional<std::vector<bool>> Map::Coils(int address, int quantity) const {
    return Bits(address, quantity, kOutputsInBlock,
                [](const UnitRun& unit, int output) { return OutputLit(unit.found.outputs, output); });
}

std::optional<Map::WritableCoil> Map::Writable(int address) const {
    if (!InMap(address, 1))
        return std::nullopt;
    UnitRun* unit = blocks_[address / kBlockSize];
    const int output = address % kBlockSize;
    // The limit is the number of outputs of the model found, not kOutputsInBlock, so a coil that
    // can be read may still be refused for writing. WriteCoils turns the empty result into an
    // illegal data address.
    if (!unit || !unit->settings.outputsWritable || output >= OutputsOf(unit->found.identity.model))
        return std::nullopt;
    return WritableCoil{unit, output};
}

} // namespace modbus
