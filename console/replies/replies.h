// Reply routing and the reply handlers. All of them run on the receiver
// thread. A reply is a first byte, which alone decides the handler, followed
// by the payload that the handler reads itself, byte by byte.
#pragma once

#include "win32/windows_api.h"

#include <cstdint>
#include <functional>

using ReplyHandler = void (*)(HWND mainWindow, BYTE firstByte);

// The connection a receiver reads: its number, which Connect counts up and
// never hands out twice, and its socket.
struct ReplyConnection {
    std::uint64_t number;
    SOCKET socket;
};

// Reads each reply on the connection the calling receiver thread was started
// for, never on a newer one.
void ReadRepliesFrom(ReplyConnection connection);

// What a reply changes in the console, and the requests it sends in turn,
// run as one piece of work on the user-interface thread while the receiver
// waits, and only while the connection the reply came from is still the
// console's open one. Checked there, the test cannot race with the operator's
// Disconnect and Connect, which also run on that thread. Returns whether the
// work ran.
bool ActOnReply(HWND mainWindow, const std::function<void()>& work);

// The main window's message that carries such work, and its handling there.
constexpr UINT WM_REPLY_WORK = WM_APP + 1;
void RunReplyWork(LPARAM work);

constexpr int kReplyReadFailed = -1;
// The next byte of the reply stream, or kReplyReadFailed when the read fails
// or the unit has closed the connection.
int ReadReplyByte();

void DispatchReply(HWND mainWindow, BYTE firstByte);

void HandleIdentification(HWND mainWindow, BYTE firstByte);
void HandlePulseModeReply(HWND mainWindow, BYTE code);
void HandleContinuousReply(HWND mainWindow, BYTE code);
void HandleSettingReply(HWND mainWindow, BYTE code);
void HandleCountReply(HWND mainWindow, BYTE code);
void HandleOutputStateReply(HWND mainWindow, BYTE code);

// Opens the set-up group and asks for the unit's setting.
void EnableSetup(HWND mainWindow);

// Setting codes (the set-up lists of the main window in both directions).
BYTE EncodeSettingByte(HWND mainWindow);
BYTE EncodeChatteringCode(HWND mainWindow);
void SendSettingRequest(HWND mainWindow);
void ShowSettings(HWND mainWindow, BYTE settingByte, BYTE chatteringCode);

// The count field's fonts differ only in height.
constexpr int kCountFontHeight = 70;
constexpr int kOverflowFontHeight = 45;
HFONT CreateCountFont(int height);
