#include "protocol/command_table.h"

#include "console/console_state.h"

void SendCommand(int slot) {
    const CommandEntry& entry = CommandTable[slot];
    const char bytes[2] = {static_cast<char>(entry.code), static_cast<char>(entry.subCode)};
    send(consoleState.unitSocket, bytes, entry.subCode == NoSubCode ? 1 : 2, 0);
}
