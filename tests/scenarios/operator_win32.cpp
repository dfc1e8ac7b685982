#include "tests/scenarios/operator.h"

// The interface ids are defined here: the import library's IID_IAccessible is
// not data but a stub, and would compare as some other interface.
#include <initguid.h>
#include <oleacc.h>

namespace {

UINT_PTR watcher = 0; // while a scenario runs
HWND answered = nullptr;

// A message box is a top-level dialog of this process other than the main
// window; its text is the static control 0xFFFF.
HWND OpenMessageBox() {
    struct Search {
        HWND box;
    } search{nullptr};
    EnumWindows(
        [](HWND window, LPARAM found) -> BOOL {
            DWORD process = 0;
            GetWindowThreadProcessId(window, &process);
            char className[16] = "";
            GetClassNameA(window, className, sizeof className);
            if (process == GetCurrentProcessId() && IsWindowVisible(window) && std::string(className) == "#32770" &&
                GetDlgItem(window, 0xFFFF) != nullptr) {
                reinterpret_cast<Search*>(found)->box = window;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.box;
}

// A box opened on this thread runs its own message loop, out of the
// scenario's reach; that loop dispatches this thread timer too, which reads
// the box and answers it with OK.
void CALLBACK AnswerOpenBox(HWND, UINT, UINT_PTR, DWORD) {
    HWND box = OpenMessageBox();
    if (box == nullptr || box == answered)
        return;
    answered = box;
    char buffer[512];
    GetWindowTextA(box, buffer, sizeof buffer);
    std::string caption = buffer;
    GetDlgItemTextA(box, 0xFFFF, buffer, sizeof buffer);
    RecordMessageBox(caption, buffer);
    PostMessageA(box, WM_COMMAND, IDOK, 0);
}

void WatchMessageBoxes() {
    if (watcher == 0)
        watcher = SetTimer(nullptr, 0, 5, AnswerOpenBox);
}

} // namespace

bool PressButton(HWND button) {
    if (button == nullptr || !IsWindowEnabled(button))
        return false;
    WatchMessageBoxes();
    SendMessageA(button, BM_CLICK, 0, 0);
    return true;
}

bool IsEnabled(HWND control) { return control != nullptr && IsWindowEnabled(control); }

bool IsShown(HWND window) { return window != nullptr && IsWindowVisible(window); }

// The dialog manager gets the keys first, as in a dialog's own loop.
void HandleWindowEvents() {
    WatchMessageBoxes();
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        HWND dialog = message.hwnd != nullptr ? GetAncestor(message.hwnd, GA_ROOT) : nullptr;
        if (dialog != nullptr && IsDialogMessageA(dialog, &message))
            continue;
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
}

// Through the dialog manager, which makes a focused push button the default
// one, as when the operator tabs to it.
void FocusOn(HWND control) {
    SendMessageA(GetAncestor(control, GA_ROOT), WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(control), TRUE);
}

HWND FocusedControl() { return GetFocus(); }

void PressKey(Key key) {
    constexpr WPARAM kKeys[] = {VK_TAB, VK_RETURN, VK_ESCAPE};
    HWND focused = GetFocus();
    WPARAM code = kKeys[static_cast<int>(key)];
    PostMessageA(focused, WM_KEYDOWN, code, 1);
    PostMessageA(focused, WM_KEYUP, code, 0xC0000001);
    HandleWindowEvents();
}

// A window operation of another thread is a message sent to this one.
bool ReceiverWaitsForWindow() { return (HIWORD(GetQueueStatus(QS_SENDMESSAGE)) & QS_SENDMESSAGE) != 0; }

namespace {

// Asks the control as a screen reader does, through its accessible object.
std::string ReaderText(HWND control, HRESULT (STDMETHODCALLTYPE IAccessible::*ask)(VARIANT, BSTR*)) {
    IAccessible* reader = nullptr;
    if (FAILED(AccessibleObjectFromWindow(control, OBJID_CLIENT, IID_IAccessible, reinterpret_cast<void**>(&reader))))
        return "";
    VARIANT self{};
    self.vt = VT_I4;
    self.lVal = CHILDID_SELF;
    BSTR text = nullptr;
    std::string utf8;
    if ((reader->*ask)(self, &text) == S_OK && text != nullptr) {
        int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
        utf8.resize(static_cast<std::size_t>(length > 0 ? length - 1 : 0));
        if (length > 1)
            WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8.data(), length, nullptr, nullptr);
    }
    SysFreeString(text);
    reader->Release();
    return utf8;
}

} // namespace

std::string ReaderName(HWND control) { return ReaderText(control, &IAccessible::get_accName); }
std::string ReaderDescription(HWND control) { return ReaderText(control, &IAccessible::get_accDescription); }

bool ReaderOn(HWND control) {
    IAccessible* reader = nullptr;
    if (FAILED(AccessibleObjectFromWindow(control, OBJID_CLIENT, IID_IAccessible, reinterpret_cast<void**>(&reader))))
        return false;
    VARIANT self{};
    self.vt = VT_I4;
    self.lVal = CHILDID_SELF;
    VARIANT state{};
    bool on = reader->get_accState(self, &state) == S_OK && state.vt == VT_I4 &&
              (state.lVal & (STATE_SYSTEM_CHECKED | STATE_SYSTEM_PRESSED)) != 0;
    reader->Release();
    return on;
}

COLORREF ShownColour(HWND control) {
    RECT area;
    GetClientRect(control, &area);
    HDC context = GetDC(control);
    COLORREF colour = GetPixel(context, area.right / 2, area.bottom / 2);
    ReleaseDC(control, context);
    return colour;
}

HWND ShownMainWindow() {
    HWND window = FindWindowA(nullptr, "Korrin V1.01");
    return window != nullptr && IsWindowVisible(window) ? window : nullptr;
}

void CloseMainWindow(HWND mainWindow) {
    if (!IsWindow(mainWindow))
        return;
    SendMessageA(mainWindow, WM_CLOSE, 0, 0);
    DestroyWindow(mainWindow); // a modeless dialog outlives EndDialog
}


void StopAnsweringMessageBoxes() {
    KillTimer(nullptr, watcher);
    watcher = 0;
    answered = nullptr;
    ForgetMessageBoxes();
}
