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
