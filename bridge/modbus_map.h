// The bridge's Modbus map, declared once as data: a header block, then a
// block of 64 registers for every unit at the place its modbus_block names,
// with its inputs and outputs at the same places among the bits.
#pragma once

#include "bridge/bridge.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace modbus {

constexpr int kMapVersion = 1;
constexpr int kBlockSize = 64;          // registers, and bits, of each block
constexpr int kInputsInBlock = 5;       // DI1..DI5, as discrete inputs
constexpr int kOutputsInBlock = 3;      // DO1..DO3, as coils
constexpr std::uint32_t kNeverRead = 0xFFFFFFFF; // the seconds since a reading there has been none of

// What a field's value is made of: the bridge, the unit of the block (none
// in the header, or in a block no unit has), and the wall time now.
struct Figures {
    const Bridge& bridge;
    const UnitRun* unit;
    double now;
};

// One field of a block: where, how wide (1, 2 or 4 registers, the most
// significant first) and what it holds, as docs/bridge.md's table says.
struct RegisterField {
    int offset;
    int words;
    const char* name;
    const char* meaning;
    std::uint64_t (*value)(const Figures&);
};

extern const std::vector<RegisterField> kHeaderFields;
extern const std::vector<RegisterField> kUnitFields;

// The map's tables in Markdown, as docs/bridge.md shows them.
std::string MapTables();

// The blocks of the bridge's units, built once at the start.
class Map {
public:
    explicit Map(const Bridge& bridge);

    // The registers from address on, every one from the bridge's state as it
    // is now; nothing when any of them is beyond the map.
    std::optional<std::vector<std::uint16_t>> Registers(int address, int quantity, double now) const;
    // The discrete inputs (DI1..DI5) or the coils (DO1..DO3) from address on.
    std::optional<std::vector<bool>> Inputs(int address, int quantity) const;
    std::optional<std::vector<bool>> Coils(int address, int quantity) const;
    // The unit whose output the coil is, with the output's index from 0;
    // nothing when the coil may not be written.
    struct WritableCoil {
        UnitRun* unit;
        int output;
    };
    std::optional<WritableCoil> Writable(int address) const;

private:
    bool InMap(int address, int quantity) const { return address + quantity <= extent_; }
    // The bits from address on: the first inBlock of each unit's block, each
    // as lit reads it from the unit; the rest of the block is 0.
    std::optional<std::vector<bool>> Bits(int address, int quantity, int inBlock,
                                          int (*lit)(const UnitRun& unit, int bit)) const;
    const Bridge& bridge_;
    std::vector<UnitRun*> blocks_; // by block number; nullptr where there is no unit
    int extent_ = 0;               // registers or bits the map has
};

// What tells one unit's block from another's in the same place: its
// address, its counting and its scale. Never 0, which marks a block no
// unit has.
std::uint32_t Generation(const UnitSettings& unit);

} // namespace modbus
