#include "protocol/command_table.h"
#include "protocol/replies.h"

#include <array>

namespace {

thread_local SOCKET replySocket = 0;

// Every first byte that is no reply code is an identification reply, whose
// first byte is already data.
constexpr std::array<ReplyHandler, 256> MakeRoutes() {
    std::array<ReplyHandler, 256> routes{};
    routes.fill(HandleIdentification);
    routes[CommandTable[CheckOutputState].code] = HandleOutputStateReply;    // E0, 1 byte
    routes[CommandTable[WriteOutputState].code] = HandleOutputStateReply;    // F0, 1 byte
    routes[CommandTable[CheckPulseMode].code] = HandlePulseModeReply;        // E4, 1 byte
    routes[CommandTable[PulseModeOn].code] = HandlePulseModeReply;           // F4, 1 byte
    routes[CommandTable[CheckSetting].code] = HandleSettingReply;            // E6, 2 bytes
    routes[CommandTable[WriteSetting].code] = HandleSettingReply;            // F6, 2 bytes
    routes[CommandTable[CheckContinuous].code] = HandleContinuousReply;      // E7, 1 byte
    routes[CommandTable[StartContinuous].code] = HandleContinuousReply;      // F7, 1 byte
    routes[CommandTable[InquireCount].code] = HandleCountReply;              // F5, 4 bytes
    return routes;
}

constexpr std::array<ReplyHandler, 256> kReplyRoutes = MakeRoutes();

} // namespace

void ReadRepliesFrom(SOCKET s) { replySocket = s; }

int ReadReplyByte() {
    char byte;
    return recv(replySocket, &byte, 1, 0) == 1 ? static_cast<BYTE>(byte) : kReplyReadFailed;
}

void DispatchReply(HWND mainWindow, BYTE firstByte) { kReplyRoutes[firstByte](mainWindow, firstByte); }
