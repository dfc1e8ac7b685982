// The count reply shown in the large count field, and the output-state reply shown in the DO lamps.
#include "console/console.h"
#include "console/console_state.h"
#include "console/replies/replies.h"
#include "console/text_buffer.h"
#include "protocol/reply_decoding.h"
#include "resources/resource_ids.h"

namespace {

// The one overflow font, made the first time it is needed. Should two
// receivers race here, one font wins and the other is given back.
HFONT OverflowFont() {
    HFONT font = consoleState.overflowFont;
    if (font != nullptr)
        return font;
    HFONT created = CreateCountFont(kOverflowFontHeight);
    if (consoleState.overflowFont.compare_exchange_strong(font, created))
        return created;
    DeleteObject(created);
    return font;
}

} // namespace

HFONT CreateCountFont(int height) {
    return CreateFontA(height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, SHIFTJIS_CHARSET, 0, 0, 0, 0, nullptr);
}

void HandleCountReply(HWND mainWindow, BYTE) {
    int digits[kCountDigits];
    for (int& digit : digits)
        if ((digit = ReadReplyByte()) == kReplyReadFailed)
            return;
    CountReading reading = DecodeCount(digits);
    TextBuffer text;
    HFONT font;
    if (reading.overflow) {
        font = OverflowFont();
        FormatText(text, "%s", "Overflow");
    } else {
        font = consoleState.countFont;
        FormatText(text, "%u", reading.count);
    }
    ActOnReply(mainWindow, [&] {
        SendDlgItemMessageA(mainWindow, IDC_COUNT, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
        SetDlgItemTextA(mainWindow, IDC_COUNT, text);
    });
}

void HandleOutputStateReply(HWND mainWindow, BYTE) {
    int state = ReadReplyByte();
    if (state == kReplyReadFailed)
        return;
    ActOnReply(mainWindow, [&] {
        consoleState.outputByte = static_cast<std::uint8_t>(state);
        HWND panel = consoleState.activePanel;
        for (int j = 0; j < consoleState.doCount; ++j) {
            int lit = OutputLit(static_cast<std::uint8_t>(state), j);
            if (consoleState.doLit[j].exchange(lit) != lit && panel != nullptr)
                RepaintLamp(panel, IDC_DO_LAMP_FIRST + j);
        }
        if (panel != nullptr)
            ShowWindow(panel, SW_SHOW);
    });
}
