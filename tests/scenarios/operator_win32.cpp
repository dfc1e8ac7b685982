#include "tests/scenarios/operator.h"

bool PressButton(HWND button) {
    if (button == nullptr || !IsWindowEnabled(button))
        return false;
    SendMessageA(button, BM_CLICK, 0, 0);
    return true;
}

bool IsEnabled(HWND control) { return control != nullptr && IsWindowEnabled(control); }

bool IsShown(HWND window) { return window != nullptr && IsWindowVisible(window); }

void HandleWindowEvents() {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
}

COLORREF ShownColour(HWND control) {
    RECT area;
    GetClientRect(control, &area);
    HDC context = GetDC(control);
    COLORREF colour = GetPixel(context, area.right / 2, area.bottom / 2);
    ReleaseDC(control, context);
    return colour;
}

void CloseMainWindow(HWND mainWindow) {
    if (!IsWindow(mainWindow))
        return;
    SendMessageA(mainWindow, WM_CLOSE, 0, 0);
    DestroyWindow(mainWindow); // a modeless dialog outlives EndDialog
}

// A message box is a top-level dialog of this process other than the main
// window; its text is the static control 0xFFFF.
bool AnswerMessageBox(HWND mainWindow, std::string& caption, std::string& text) {
    struct Search {
        HWND mainWindow;
        HWND box;
    } search{mainWindow, nullptr};
    EnumWindows(
        [](HWND window, LPARAM found) -> BOOL {
            auto* search = reinterpret_cast<Search*>(found);
            DWORD process = 0;
            GetWindowThreadProcessId(window, &process);
            char className[16] = "";
            GetClassNameA(window, className, sizeof className);
            if (process == GetCurrentProcessId() && window != search->mainWindow && IsWindowVisible(window) &&
                std::string(className) == "#32770") {
                search->box = window;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    if (search.box == nullptr)
        return false;
    char buffer[512];
    GetWindowTextA(search.box, buffer, sizeof buffer);
    caption = buffer;
    GetDlgItemTextA(search.box, 0xFFFF, buffer, sizeof buffer);
    text = buffer;
    PostMessageA(search.box, WM_COMMAND, IDOK, 0);
    return true;
}

void StopAnsweringMessageBoxes() {}
