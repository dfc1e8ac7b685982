// Automatic repetition: the Auto boxes, their interval fields and the timers that resend a request.
#include "console/connection.h"
#include "console/console.h"
#include "console/console_state.h"
#include "console/replies/replies.h"
#include "protocol/command_table.h"
#include "resources/resource_ids.h"

#include <algorithm>
#include <cctype>

namespace {

// Each Auto box starts the timer of the request it repeats on its own window.
// Both panels' box 1022 keep their handle in the one field inputPollTimer.
struct Repetition {
    int box;
    int field;
    int slot; // also the timer id
    long long unitMilliseconds;
    std::atomic<UINT_PTR>* handle;
};

constexpr Repetition kRepetitions[] = {
    {IDC_COUNT_AUTO, IDC_COUNT_INTERVAL, SlotNumber(CommandSlot::InquireCount), 1000, &consoleState.countTimer},
    {IDC_INPUT_POLL_AUTO, IDC_INPUT_POLL_INTERVAL, SlotNumber(CommandSlot::CheckIdentification), 100,
     &consoleState.inputPollTimer},
    {IDC_DO1_AUTO, IDC_DO1_INTERVAL, SlotNumber(OutputToggle::DO1), 100, &consoleState.outputTimers[0]},
    {IDC_DO2_AUTO, IDC_DO2_INTERVAL, SlotNumber(OutputToggle::DO2), 100, &consoleState.outputTimers[1]},
    {IDC_DO3_AUTO, IDC_DO3_INTERVAL, SlotNumber(OutputToggle::DO3), 100, &consoleState.outputTimers[2]},
};

const Repetition& RepetitionOf(int box) {
    for (const Repetition& repetition : kRepetitions)
        if (repetition.box == box)
            return repetition;
    return kRepetitions[0]; // every Auto box has its row above
}

// Leading blanks, an optional sign, then decimal digits up to the first other
// character; no digits give 0. The field holds at most nine characters here.
long long ReadIntervalField(HWND window, int field) {
    char text[10];
    GetDlgItemTextA(window, field, text, sizeof text);
    const char* next = text;
    while (std::isspace(static_cast<unsigned char>(*next)))
        ++next;
    bool negative = *next == '-';
    if (*next == '-' || *next == '+')
        ++next;
    long long value = 0;
    while (std::isdigit(static_cast<unsigned char>(*next)))
        value = value * 10 + (*next++ - '0');
    return negative ? -value : value;
}

} // namespace

void SendRequestBySlot(int slot, HWND window) {
    if (slot == SlotNumber(CommandSlot::WriteSetting))
        SendSettingRequest(window);
    else if (slot >= SlotNumber(OutputToggle::DO1))
        SendOutputToggle(slot - SlotNumber(OutputToggle::DO1));
    else
        SendCommand(static_cast<CommandSlot>(slot));
}

void CALLBACK RepeatTimerProc(HWND window, UINT, UINT_PTR timerId, DWORD) {
    SendRequestBySlot(static_cast<int>(timerId), window);
}

// The value is not checked here: the field was validated when it lost the
// focus to the box. A value below one unit still runs at one unit, and the
// product is kept within what a timer takes.
void HandleAutoBox(HWND window, int box) {
    const Repetition& repetition = RepetitionOf(box);
    HWND field = GetDlgItem(window, repetition.field);
    if (IsDlgButtonChecked(window, box) == BST_CHECKED) {
        long long value = ReadIntervalField(window, repetition.field);
        EnableWindow(field, FALSE);
        long long milliseconds =
            std::clamp(value * repetition.unitMilliseconds, repetition.unitMilliseconds, 0x7FFFFFFFLL);
        *repetition.handle = SetTimer(window, repetition.slot, static_cast<UINT>(milliseconds), RepeatTimerProc);
    } else {
        KillTimer(window, *repetition.handle);
        EnableWindow(field, TRUE);
    }
}

void ValidateIntervalField(HWND window, int field) {
    if (ReadIntervalField(window, field) < 1)
        SetDlgItemTextA(window, field, "1");
}
