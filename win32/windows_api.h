// The Windows API the console logic is written against, under its Windows
// names: the types, the constants and the operations. A Windows build takes
// them from the system headers; elsewhere they are declared here and
// implemented by our own layer over Qt Widgets and POSIX sockets (platform/).
// Only what the logic uses is declared.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <windows.h>
#include <process.h>
#else
#include <cstdint>

// ---- Basic types ----------------------------------------------------------
typedef int BOOL;
typedef unsigned int UINT;
// Fixed at 32 bits because unsigned long, the Windows definition, is 64 bits wide on most 64-bit
// POSIX systems.
typedef std::uint32_t DWORD;
typedef std::uint16_t WORD;
typedef std::uint8_t BYTE;
// WPARAM and LPARAM are as wide as a pointer, so a message can carry a handle or an address as
// well as a number.
typedef std::uintptr_t WPARAM;
typedef std::intptr_t LPARAM;
typedef std::intptr_t INT_PTR;
typedef std::uintptr_t UINT_PTR;
typedef std::uint32_t COLORREF;
typedef char* LPSTR;
typedef const char* LPCSTR;
typedef void* HANDLE;

// Each handle points to its own incomplete struct, so passing an HDC where an HWND is expected
// does not compile. HBRUSH and HFONT are both plain HGDIOBJ: DeleteObject takes either without a
// cast, but the compiler cannot tell them apart.
typedef struct HWND__* HWND;
typedef struct HINSTANCE__* HINSTANCE;
typedef struct HGDIOBJ__* HGDIOBJ;
typedef HGDIOBJ HBRUSH;
typedef HGDIOBJ HFONT;
typedef struct HDC__* HDC;

#define TRUE 1
#define FALSE 0
#define CALLBACK
#define WINAPI

// Four 32-bit values in the order of two POINTs, which is what lets a RECT be handed to
// MapWindowPoints as two points.
struct RECT {
    std::int32_t left, top, right, bottom;
};
struct POINT {
    std::int32_t x, y;
};
struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
};

typedef INT_PTR (*DLGPROC)(HWND, UINT, WPARAM, LPARAM);
typedef void (*TIMERPROC)(HWND, UINT, UINT_PTR, DWORD);

// The id itself becomes the pointer's value: 101 gives address 101. It must never be dereferenced;
// a resource function knows an id from a name by its upper bits being zero.
#define MAKEINTRESOURCEA(i) (reinterpret_cast<LPCSTR>(static_cast<std::uintptr_t>(static_cast<WORD>(i))))
#define LOWORD(w) (static_cast<WORD>(static_cast<std::uintptr_t>(w) & 0xFFFF))
// Takes bits 16 to 31 only, even of a 64-bit value. For a WM_COMMAND wParam of 0x02000065 it
// yields 0x0200, EN_KILLFOCUS, and LOWORD yields control 101.
#define HIWORD(w) (static_cast<WORD>((static_cast<std::uintptr_t>(w) >> 16) & 0xFFFF))
#define MAKEWORD(lo, hi) (static_cast<WORD>((static_cast<BYTE>(lo)) | (static_cast<WORD>(static_cast<BYTE>(hi)) << 8)))
// The high half is widened to DWORD before the shift: a WORD would be promoted to signed int, and
// 0x8000 shifted by 16 does not fit there.
#define MAKEWPARAM(lo, hi) (static_cast<WPARAM>(static_cast<DWORD>(static_cast<WORD>(lo)) | (static_cast<DWORD>(static_cast<WORD>(hi)) << 16)))

// ---- Messages and notifications -------------------------------------------
#define WM_CLOSE 0x0010
#define WM_NEXTDLGCTL 0x0028
#define WM_SETFONT 0x0030
#define WM_INITDIALOG 0x0110
#define WM_COMMAND 0x0111
#define WM_CTLCOLOREDIT 0x0133
#define WM_APP 0x8000
#define EM_LIMITTEXT 0x00C5
#define BM_SETCHECK 0x00F1
#define CB_GETCURSEL 0x0147
#define CB_INSERTSTRING 0x014A
#define CB_RESETCONTENT 0x014B
#define CB_SETCURSEL 0x014E
// Zero is a valid index, the first entry, so "nothing selected" has to be tested against this
// value.
#define CB_ERR (-1)
// Notification codes are numbered per control class and can coincide between classes, so a handler
// needs the control's id as well as the code.
#define BN_CLICKED 0
#define CBN_SELCHANGE 1
#define EN_KILLFOCUS 0x0200
#define BST_UNCHECKED 0
#define BST_CHECKED 1
#define PM_REMOVE 0x0001
#define QS_ALLINPUT 0x04FF
#define IDOK 1
#define IDCANCEL 2

// ---- Window, control and dialog styles ------------------------------------
#define WS_POPUP 0x80000000u
#define WS_CHILD 0x40000000u
#define WS_CAPTION 0x00C00000u
#define WS_BORDER 0x00800000u
#define WS_VSCROLL 0x00200000u
#define WS_SYSMENU 0x00080000u
#define WS_GROUP 0x00020000u
// The same bit as WS_GROUP: it means a minimize box on a captioned window and the start of a group
// on a control.
#define WS_MINIMIZEBOX 0x00020000u
#define WS_TABSTOP 0x00010000u
#define WS_EX_RIGHT 0x00001000u
#define DS_FIXEDSYS 0x0008u
#define DS_SETFONT 0x0040u
#define DS_MODALFRAME 0x0080u
#define DS_CONTROL 0x0400u
#define ES_LEFT 0x0000u
#define ES_AUTOHSCROLL 0x0080u
#define ES_READONLY 0x0800u
#define ES_NUMBER 0x2000u
#define BS_PUSHBUTTON 0x0000u
// Button kinds are numbers in the low bits, not flags: BS_GROUPBOX (7) contains every bit of this
// 3, so mask and compare for equality.
#define BS_AUTOCHECKBOX 0x0003u
#define BS_GROUPBOX 0x0007u
#define SS_LEFT 0x0000u
#define CBS_DROPDOWNLIST 0x0003u
#define CBS_SORT 0x0100u

#define SW_HIDE 0
#define SW_SHOW 5
#define SWP_NOSIZE 0x0001
#define SWP_NOMOVE 0x0002
#define SWP_NOACTIVATE 0x0010
#define MB_ICONERROR 0x00000010u
#define MB_ICONINFORMATION 0x00000040u

#define FW_NORMAL 400
#define SHIFTJIS_CHARSET 128

// ---- Dialogs and controls ---------------------------------------------------
INT_PTR DialogBoxParamA(HINSTANCE instance, LPCSTR templateName, HWND owner, DLGPROC proc, LPARAM param);
HWND CreateDialogParamA(HINSTANCE instance, LPCSTR templateName, HWND parent, DLGPROC proc, LPARAM param);
BOOL EndDialog(HWND dialog, INT_PTR result);
HWND GetDlgItem(HWND dialog, int id);
BOOL SetDlgItemTextA(HWND dialog, int id, LPCSTR text);
// The size counts the terminating zero: a buffer of 8 holds at most 7 characters of text.
UINT GetDlgItemTextA(HWND dialog, int id, LPSTR buffer, int size);
UINT IsDlgButtonChecked(HWND dialog, int id);
INT_PTR SendDlgItemMessageA(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Queues the message and returns without waiting for it to be handled, unlike SendMessageA, so
// anything lParam points to must outlive the caller's scope.
BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
BOOL EnableWindow(HWND window, BOOL enable);
HWND GetFocus();
BOOL ShowWindow(HWND window, int command);
BOOL InvalidateRect(HWND window, const RECT* rect, BOOL erase);
BOOL UpdateWindow(HWND window);
BOOL GetClientRect(HWND window, RECT* rect);
int MapWindowPoints(HWND from, HWND to, POINT* points, UINT count);
BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL repaint);
BOOL SetWindowPos(HWND window, HWND insertAfter, int x, int y, int cx, int cy, UINT flags);
int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);
int LoadStringA(HINSTANCE instance, UINT id, LPSTR buffer, int size);

// ---- The message loop and the process ---------------------------------------
BOOL PeekMessageA(MSG* message, HWND window, UINT first, UINT last, UINT remove);
INT_PTR DispatchMessageA(const MSG* message);
DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds, DWORD wakeMask);
[[noreturn]] void ExitProcess(UINT status);

// ---- Timers ----------------------------------------------------------------
UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT milliseconds, TIMERPROC proc);
BOOL KillTimer(HWND window, UINT_PTR id);

// ---- Drawing objects -------------------------------------------------------
HBRUSH CreateSolidBrush(COLORREF colour);
HFONT CreateFontA(int height, int width, int escapement, int orientation, int weight, DWORD italic,
                  DWORD underline, DWORD strikeOut, DWORD charSet, DWORD outPrecision, DWORD clipPrecision,
                  DWORD quality, DWORD pitchAndFamily, LPCSTR faceName);
BOOL DeleteObject(HGDIOBJ object);
COLORREF SetTextColor(HDC context, COLORREF colour);

// ---- Threads ---------------------------------------------------------------
#define CREATE_SUSPENDED 0x00000004u
// Failure is reported as 0. The result is an integer to be cast to HANDLE for ResumeThread and
// CloseHandle; closing it does not end the thread.
std::uintptr_t _beginthreadex(void* security, unsigned stackSize, unsigned (*start)(void*), void* argument,
                              unsigned flags, unsigned* threadId);
DWORD ResumeThread(HANDLE thread);
BOOL CloseHandle(HANDLE handle);

// ---- Sockets ---------------------------------------------------------------
typedef std::uintptr_t SOCKET;
// SOCKET is unsigned, so a test for "less than zero" can never succeed; compare with this value.
#define INVALID_SOCKET (static_cast<SOCKET>(~static_cast<SOCKET>(0)))
#define SOCKET_ERROR (-1)
#define AF_INET 2
#define SOCK_STREAM 1
// These are Winsock's numbers; Linux, for one, has 1 for SOL_SOCKET, so they need translating
// before they reach a POSIX call.
#define SOL_SOCKET 0xFFFF
#define SO_SNDBUF 0x1001
#define SO_SNDTIMEO 0x1005 // a DWORD of milliseconds, as Winsock takes it

struct in_addr {
    std::uint32_t s_addr;
};
struct sockaddr {
    std::uint16_t sa_family;
    char sa_data[14];
};
// 2 + 2 + 4 + 8 = 16 bytes, the size of sockaddr, with the family first in both, so connect can
// take its address cast to sockaddr.
struct sockaddr_in {
    std::int16_t sin_family;
    std::uint16_t sin_port;
    struct in_addr sin_addr;
    char sin_zero[8];
};
struct WSADATA {
    WORD wVersion;
    WORD wHighVersion;
};

int WSAStartup(WORD version, WSADATA* data);
int WSACleanup();
SOCKET socket(int family, int type, int protocol);
// The result is already in network byte order. Malformed text gives 0xFFFFFFFF, which is also the
// value of 255.255.255.255.
std::uint32_t inet_addr(const char* text);
// Port 21005 is 0x520D; a little-endian machine gets 0x0D52 back, which lies in memory as 52 0D.
std::uint16_t htons(std::uint16_t value);
int connect(SOCKET s, const struct sockaddr* address, int length);
int send(SOCKET s, const char* bytes, int length, int flags);
int setsockopt(SOCKET s, int level, int name, const char* value, int length);
// Returns the number of bytes read, possibly fewer than asked for, 0 once the peer has closed its
// side, or SOCKET_ERROR.
int recv(SOCKET s, char* buffer, int length, int flags);
int closesocket(SOCKET s);

#endif
