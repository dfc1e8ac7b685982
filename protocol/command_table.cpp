#include "protocol/command_table.h"

#include "connection/connection.h"

void SendCommand(int slot) {
    const CommandEntry& entry = CommandTable[slot];
    const char bytes[2] = {static_cast<char>(entry.code), static_cast<char>(entry.subCode)};
    SendRequest(bytes, entry.subCode == NoSubCode ? 1 : 2);
}
