// Brushes and the text colour of a control's drawing context.
#include "platform/qt_windows.h"

#include <QFontDatabase>
#include <QFontMetrics>

HBRUSH CreateSolidBrush(COLORREF colour) {
    return new HGDIOBJ__{HGDIOBJ__::Kind::Brush, colour, QFont()};
}

// A positive height is the character cell's height in pixels, a negative one
// the character height. Without a face name the face follows the character
// set: a Japanese Gothic face for SHIFTJIS_CHARSET where one is installed.
HFONT CreateFontA(int height, int, int, int, int weight, DWORD italic, DWORD underline, DWORD strikeOut,
                  DWORD charSet, DWORD, DWORD, DWORD, DWORD, LPCSTR faceName) {
    // Font matching uses the font database, which belongs to the UI thread.
    return platform::OnUiThread([&] {
        QFont font;
        if (faceName != nullptr && faceName[0] != '\0')
            font.setFamily(QString::fromUtf8(faceName));
        else if (charSet == SHIFTJIS_CHARSET && QFontDatabase::families().contains("IPAPGothic"))
            font.setFamily("IPAPGothic");
        font.setWeight(static_cast<QFont::Weight>(weight > 0 ? weight : FW_NORMAL));
        font.setItalic(italic != 0);
        font.setUnderline(underline != 0);
        font.setStrikeOut(strikeOut != 0);
        if (height < 0) {
            font.setPixelSize(-height);
        } else if (height > 0) {
            font.setPixelSize(height);
            int cell = QFontMetrics(font).height();
            font.setPixelSize(std::max(1, (height * height + cell / 2) / std::max(1, cell)));
        }
        return new HGDIOBJ__{HGDIOBJ__::Kind::Font, 0, font};
    });
}

BOOL DeleteObject(HGDIOBJ object) {
    if (object == nullptr)
        return FALSE;
    delete object;
    return TRUE;
}

COLORREF SetTextColor(HDC context, COLORREF colour) {
    COLORREF previous = context->textColour;
    context->textColour = colour;
    return previous;
}
