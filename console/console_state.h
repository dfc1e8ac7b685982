// The one state record of the console. The receiver thread and the
// user-interface thread share it without locks, so every field that a
// receiver thread reads or writes is atomic; the others are written once at
// start-up, before any receiver thread exists. The connection fields change
// only on the user-interface thread.
#pragma once

#include "win32/windows_api.h"

#include <atomic>
#include <cstdint>

struct ConsoleState {
    HINSTANCE instance = nullptr;
    std::atomic<SOCKET> unitSocket{0};              // 0 = not connected
    std::atomic<std::uint64_t> connectionNumber{0}; // the open connection's number; 0 = none
    std::atomic<std::uintptr_t> receiverThread{0};  // 0 = none
    std::atomic<std::int32_t> pulseModeOn{0};
    std::atomic<std::int32_t> continuousRunning{0};
    std::atomic<std::int32_t> modelCode{0};         // -1 = no unit identified
    std::atomic<std::int32_t> diCount{0};
    std::atomic<std::int32_t> doCount{0};
    std::atomic<std::int32_t> diLit[7]{};           // 1 = lit; DI1..DI5 use entries 0..4
    std::atomic<std::int32_t> doLit[5]{};           // 1 = lit; DO1..DO3 use entries 0..2
    std::atomic<std::uint8_t> outputByte{0};        // last output-state byte from the unit
    std::atomic<HWND> activePanel{nullptr};
    std::atomic<HWND> ioPanel{nullptr};
    std::atomic<HWND> inputPanel{nullptr};
    COLORREF litColour = 0;
    COLORREF darkColour = 0;
    HBRUSH litBrush = nullptr;
    HBRUSH darkBrush = nullptr;
    std::atomic<HFONT> countFont{nullptr};
    std::atomic<HFONT> overflowFont{nullptr};
    std::atomic<UINT_PTR> countTimer{0};
    std::atomic<UINT_PTR> inputPollTimer{0};
    std::atomic<UINT_PTR> outputTimers[3]{};
};

extern ConsoleState consoleState;
