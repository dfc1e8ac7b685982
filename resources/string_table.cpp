// The string table: the texts the console shows, by number.
#include "resources/resource_ids.h"
#include "resources/templates.h"

namespace {

// Texts are UTF-8. A list's entries are its texts in this order; their
// positions, not their wording, carry the setting codes.
constexpr StringTableEntry kStrings[] = {
    {5000, "Pulse mode ON(F401)"},
    {5001, "Pulse mode OFF(F402)"},
    {5002, "Check mode(E4)"},
    {5003, "Inquiry count number(F504)"},
    {5004, "Setting (F6 + Setting Detail)"},
    {5005, "Check setting (E6)"},
    {5006, "Check continuous measurement status(E7)"},
    {5007, "Start continuous measurement (F701)"},
    {5008, "Stop continuous measurement (F702)"},
    {5009, "Check ID and Degital Information(5555)"},
    {5010, "All Command"},
    {5011, "該当の機種はパルスモード機能に対応していません。"},
    {5020, "DI1"},
    {5021, "DI2"},
    {5022, "DI3"},
    {5023, "DI4"},
    {5024, "DI5"},
    {5030, "UP"},
    {5031, "DOWN"},
    {5040, " 0.1 sec"},
    {5041, " 1   sec"},
    {5042, "10   sec"},
    {5043, "START-STOP"},
    {5050, "off"},
    {5051, " 4 msec"},
    {5052, " 5 msec"},
    {5053, " 6 msec"},
    {5054, " 7 msec"},
    {5055, " 8 msec"},
    {5056, " 9 msec"},
    {5057, "10 msec"},
    {5058, "11 msec"},
    {5059, "12 msec"},
    {5060, "13 msec"},
    {5061, "14 msec"},
    {5062, "15 msec"},
    {5063, "16 msec"},
    {5064, "17 msec"},
    {5065, "18 msec"},
    {5066, "19 msec"},
    {5067, "20 msec"},
};

} // namespace

std::span<const StringTableEntry> StringTable() { return kStrings; }
