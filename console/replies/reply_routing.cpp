// Reply routing by the first byte, the receiver's byte reads, and reply work handed to the window's thread.
#include "console/replies/replies.h"
#include "protocol/command_table.h"

#include "console/console_state.h"

#include <array>

namespace {

thread_local ReplyConnection ownConnection{0, 0};

struct ReplyWork {
    std::uint64_t connection;
    const std::function<void()>& work;
    bool done;
};

// Every first byte that is no reply code is an identification reply, whose
// first byte is already data.
constexpr std::array<ReplyHandler, 256> MakeRoutes() {
    std::array<ReplyHandler, 256> routes{};
    routes.fill(HandleIdentification);
    routes[CodeOf(CommandSlot::CheckOutputState)] = HandleOutputStateReply;    // E0, 1 byte
    routes[CodeOf(CommandSlot::WriteOutputState)] = HandleOutputStateReply;    // F0, 1 byte
    routes[CodeOf(CommandSlot::CheckPulseMode)] = HandlePulseModeReply;        // E4, 1 byte
    routes[CodeOf(CommandSlot::PulseModeOn)] = HandlePulseModeReply;           // F4, 1 byte
    routes[CodeOf(CommandSlot::CheckSetting)] = HandleSettingReply;            // E6, 2 bytes
    routes[CodeOf(CommandSlot::WriteSetting)] = HandleSettingReply;            // F6, 2 bytes
    routes[CodeOf(CommandSlot::CheckContinuous)] = HandleContinuousReply;      // E7, 1 byte
    routes[CodeOf(CommandSlot::StartContinuous)] = HandleContinuousReply;      // F7, 1 byte
    routes[CodeOf(CommandSlot::InquireCount)] = HandleCountReply;              // F5, 4 bytes
    return routes;
}

constexpr std::array<ReplyHandler, 256> kReplyRoutes = MakeRoutes();

} // namespace

void ReadRepliesFrom(ReplyConnection connection) { ownConnection = connection; }

int ReadReplyByte() {
    char byte;
    return recv(ownConnection.socket, &byte, 1, 0) == 1 ? static_cast<BYTE>(byte) : kReplyReadFailed;
}

// A window whose dialog procedure handles a message answers the sender with a
// result of its own choosing, so whether the work ran travels in the work.
bool ActOnReply(HWND mainWindow, const std::function<void()>& work) {
    ReplyWork replyWork{ownConnection.number, work, false};
    SendMessageA(mainWindow, WM_REPLY_WORK, 0, reinterpret_cast<LPARAM>(&replyWork));
    return replyWork.done;
}

void RunReplyWork(LPARAM work) {
    auto* replyWork = reinterpret_cast<ReplyWork*>(work);
    if (replyWork->connection != consoleState.connectionNumber)
        return;
    replyWork->work();
    replyWork->done = true;
}

void DispatchReply(HWND mainWindow, BYTE firstByte) { kReplyRoutes[firstByte](mainWindow, firstByte); }
