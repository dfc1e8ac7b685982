// Reply routing and the reply handlers. All of them run on the receiver
// thread. A reply is a first byte, which alone decides the handler, followed
// by the payload that the handler reads itself, byte by byte.
#pragma once

#include "platform/windows_api.h"

using ReplyHandler = void (*)(HWND mainWindow, BYTE firstByte);

// Reads each reply on the connection the calling receiver thread was started
// for, never on a newer one.
void ReadRepliesFrom(SOCKET s);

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
