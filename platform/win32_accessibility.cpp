// On Windows each control answers screen readers itself. The system's
// standard object for a control tells its role, state and value; a control
// given a name or a description hands readers, for WM_GETOBJECT, that object
// wrapped so that it tells those instead. Wine's dynamic annotation
// (IAccPropServices) is not implemented, so this is the way that works on
// both. A lamp or a switch also tells its role and state this way. The
// texts live with the control's window, in a window property and
// its subclass, and go with it.
#include "platform/accessibility.h"

#include <commctrl.h>
// The interface ids are defined here: the import library's IID_IAccessible is
// not data but a stub, and would compare as some other interface.
#include <initguid.h>
#include <oleacc.h>

#include <optional>
#include <string>

namespace {

constexpr UINT_PTR kSubclassId = 1;
// The window property that holds a control's texts while it lives.
constexpr const wchar_t* kTextsProperty = L"KorrinReaderTexts";

struct ReaderTexts {
    std::optional<std::wstring> name;
    std::optional<std::wstring> description;
    std::optional<ReaderKind> kind;
    bool on = false;
};

std::wstring Wide(const char* utf8) {
    int length = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length > 0 ? length - 1 : 0), L'\0');
    if (length > 1)
        MultiByteToWideChar(CP_UTF8, 0, utf8, -1, wide.data(), length);
    return wide;
}

bool IsSelf(const VARIANT& child) { return child.vt == VT_I4 && child.lVal == CHILDID_SELF; }

// The standard object of a control, with its own name and description.
class NamedAccessible final : public IAccessible {
public:
    NamedAccessible(IAccessible* standard, const ReaderTexts& texts) : standard_(standard), texts_(texts) {}

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (iid == IID_IUnknown || iid == IID_IDispatch || iid == IID_IAccessible) {
            *object = static_cast<IAccessible*>(this);
            AddRef();
            return S_OK;
        }
        return standard_->QueryInterface(iid, object);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return InterlockedIncrement(&references_); }
    ULONG STDMETHODCALLTYPE Release() override {
        LONG left = InterlockedDecrement(&references_);
        if (left == 0) {
            standard_->Release();
            delete this;
        }
        return static_cast<ULONG>(left);
    }

    // IDispatch
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override { return standard_->GetTypeInfoCount(count); }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID locale, ITypeInfo** info) override {
        return standard_->GetTypeInfo(index, locale, info);
    }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID locale,
                                            DISPID* ids) override {
        return standard_->GetIDsOfNames(iid, names, count, locale, ids);
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID iid, LCID locale, WORD flags, DISPPARAMS* parameters,
                                     VARIANT* result, EXCEPINFO* exception, UINT* badArgument) override {
        return standard_->Invoke(id, iid, locale, flags, parameters, result, exception, badArgument);
    }

    // IAccessible: the name and description of the control itself are ours.
    HRESULT STDMETHODCALLTYPE get_accName(VARIANT child, BSTR* name) override {
        if (IsSelf(child) && texts_.name)
            return Text(*texts_.name, name);
        return standard_->get_accName(child, name);
    }
    HRESULT STDMETHODCALLTYPE get_accDescription(VARIANT child, BSTR* description) override {
        if (IsSelf(child) && texts_.description)
            return Text(*texts_.description, description);
        return standard_->get_accDescription(child, description);
    }
    HRESULT STDMETHODCALLTYPE get_accParent(IDispatch** parent) override { return standard_->get_accParent(parent); }
    HRESULT STDMETHODCALLTYPE get_accChildCount(long* count) override { return standard_->get_accChildCount(count); }
    HRESULT STDMETHODCALLTYPE get_accChild(VARIANT child, IDispatch** object) override {
        return standard_->get_accChild(child, object);
    }
    HRESULT STDMETHODCALLTYPE get_accValue(VARIANT child, BSTR* value) override {
        return standard_->get_accValue(child, value);
    }
    // A lamp is a read-only check button, checked while it is on; a toggle a
    // push button, pressed while what it switches is on, as readers know a
    // toggle button on Windows.
    HRESULT STDMETHODCALLTYPE get_accRole(VARIANT child, VARIANT* role) override {
        if (!IsSelf(child) || !texts_.kind)
            return standard_->get_accRole(child, role);
        role->vt = VT_I4;
        role->lVal = *texts_.kind == ReaderKind::Indicator ? ROLE_SYSTEM_CHECKBUTTON : ROLE_SYSTEM_PUSHBUTTON;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_accState(VARIANT child, VARIANT* state) override {
        HRESULT result = standard_->get_accState(child, state);
        if (FAILED(result) || !IsSelf(child) || !texts_.kind || state->vt != VT_I4)
            return result;
        if (*texts_.kind == ReaderKind::Indicator) {
            state->lVal |= STATE_SYSTEM_READONLY;
            if (texts_.on)
                state->lVal |= STATE_SYSTEM_CHECKED;
        } else if (texts_.on) {
            state->lVal |= STATE_SYSTEM_PRESSED;
        }
        return result;
    }
    HRESULT STDMETHODCALLTYPE get_accHelp(VARIANT child, BSTR* help) override {
        return standard_->get_accHelp(child, help);
    }
    HRESULT STDMETHODCALLTYPE get_accHelpTopic(BSTR* file, VARIANT child, long* topic) override {
        return standard_->get_accHelpTopic(file, child, topic);
    }
    HRESULT STDMETHODCALLTYPE get_accKeyboardShortcut(VARIANT child, BSTR* shortcut) override {
        return standard_->get_accKeyboardShortcut(child, shortcut);
    }
    HRESULT STDMETHODCALLTYPE get_accFocus(VARIANT* child) override { return standard_->get_accFocus(child); }
    HRESULT STDMETHODCALLTYPE get_accSelection(VARIANT* children) override {
        return standard_->get_accSelection(children);
    }
    HRESULT STDMETHODCALLTYPE get_accDefaultAction(VARIANT child, BSTR* action) override {
        return standard_->get_accDefaultAction(child, action);
    }
    HRESULT STDMETHODCALLTYPE accSelect(long flags, VARIANT child) override {
        return standard_->accSelect(flags, child);
    }
    HRESULT STDMETHODCALLTYPE accLocation(long* left, long* top, long* width, long* height, VARIANT child) override {
        return standard_->accLocation(left, top, width, height, child);
    }
    HRESULT STDMETHODCALLTYPE accNavigate(long direction, VARIANT start, VARIANT* end) override {
        return standard_->accNavigate(direction, start, end);
    }
    HRESULT STDMETHODCALLTYPE accHitTest(long left, long top, VARIANT* child) override {
        return standard_->accHitTest(left, top, child);
    }
    HRESULT STDMETHODCALLTYPE accDoDefaultAction(VARIANT child) override {
        return standard_->accDoDefaultAction(child);
    }
    HRESULT STDMETHODCALLTYPE put_accName(VARIANT child, BSTR name) override {
        return standard_->put_accName(child, name);
    }
    HRESULT STDMETHODCALLTYPE put_accValue(VARIANT child, BSTR value) override {
        return standard_->put_accValue(child, value);
    }

private:
    static HRESULT Text(const std::wstring& text, BSTR* out) {
        *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
        return *out != nullptr ? S_OK : E_OUTOFMEMORY;
    }

    IAccessible* standard_;
    ReaderTexts texts_;
    LONG references_ = 1;
};

LRESULT CALLBACK AnswerReaders(HWND control, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                               DWORD_PTR data) {
    auto* texts = reinterpret_cast<ReaderTexts*>(data);
    if (message == WM_GETOBJECT && static_cast<DWORD>(lParam) == static_cast<DWORD>(OBJID_CLIENT)) {
        IAccessible* standard = nullptr;
        if (SUCCEEDED(CreateStdAccessibleObject(control, OBJID_CLIENT, IID_IAccessible,
                                                reinterpret_cast<void**>(&standard)))) {
            auto* named = new NamedAccessible(standard, *texts);
            LRESULT result = LresultFromObject(IID_IAccessible, wParam, named);
            named->Release();
            return result;
        }
    }
    if (message == WM_NCDESTROY) {
        RemoveWindowSubclass(control, AnswerReaders, kSubclassId);
        RemovePropW(control, kTextsProperty);
        delete texts;
    }
    return DefSubclassProc(control, message, wParam, lParam);
}

// The control's texts, which it answers readers with from now on.
ReaderTexts* TextsOf(HWND control) {
    if (auto* texts = static_cast<ReaderTexts*>(GetPropW(control, kTextsProperty)))
        return texts;
    // Handing an object to a reader goes through COM, on the thread of the
    // windows, which is the one that names them.
    static const HRESULT kComStarted = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    (void)kComStarted;
    auto* texts = new ReaderTexts;
    if (!SetPropW(control, kTextsProperty, texts)) {
        delete texts;
        return nullptr;
    }
    if (!SetWindowSubclass(control, AnswerReaders, kSubclassId, reinterpret_cast<DWORD_PTR>(texts))) {
        RemovePropW(control, kTextsProperty);
        delete texts;
        return nullptr;
    }
    return texts;
}

// Readers are told of a change; a text set again as it was tells them nothing.
void SetReaderText(HWND control, std::optional<std::wstring> ReaderTexts::*field, const char* text,
                   DWORD changeEvent) {
    ReaderTexts* texts = TextsOf(control);
    if (texts == nullptr)
        return;
    std::wstring wide = Wide(text);
    if (texts->*field == wide)
        return;
    texts->*field = wide;
    NotifyWinEvent(changeEvent, control, OBJID_CLIENT, CHILDID_SELF);
}

} // namespace

void SetAccessibleName(HWND control, const char* name) {
    SetReaderText(control, &ReaderTexts::name, name, EVENT_OBJECT_NAMECHANGE);
}

void SetAccessibleDescription(HWND control, const char* description) {
    SetReaderText(control, &ReaderTexts::description, description, EVENT_OBJECT_DESCRIPTIONCHANGE);
}

void SetAccessibleKind(HWND control, ReaderKind kind) {
    if (ReaderTexts* texts = TextsOf(control))
        texts->kind = kind;
}

// Readers are told of a change of state; the same state again tells them
// nothing.
void SetAccessibleOn(HWND control, bool on) {
    ReaderTexts* texts = TextsOf(control);
    if (texts == nullptr || texts->on == on)
        return;
    texts->on = on;
    NotifyWinEvent(EVENT_OBJECT_STATECHANGE, control, OBJID_CLIENT, CHILDID_SELF);
}
