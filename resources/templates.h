// The window templates and the string table, held once as data. Positions and
// sizes are in dialog units; styles are the Windows style words.
#pragma once

#include "win32/windows_api.h"

#include <span>

enum class ControlClass { Edit, Button, Static, ComboBox };

struct ControlTemplate {
    int id;
    ControlClass kind;
    const char* text;
    short x, y, cx, cy;
    DWORD style;
    DWORD exStyle;
    int labelFor; // the control this label names, or 0
};

// Language tags of the resources.
inline constexpr WORD kLanguageEnglishUs = 0x0409;
inline constexpr WORD kLanguageJapanese = 0x0411;

struct DialogTemplate {
    int number;
    DWORD style;
    const char* caption; // nullptr for a window without a caption
    short cx, cy;
    WORD language;
    std::span<const ControlTemplate> controls;
};

inline constexpr WORD kStringTableLanguage = kLanguageJapanese;

struct StringTableEntry {
    UINT id;
    const char* text;
};

// The dialog font: "MS Shell Dlg", 8 points.
inline constexpr const char* kDialogFontFace = "MS Shell Dlg";
inline constexpr int kDialogFontPoints = 8;

const DialogTemplate* FindDialogTemplate(int number);
std::span<const DialogTemplate> DialogTemplates();
std::span<const StringTableEntry> StringTable();
