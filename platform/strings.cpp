// String resources, read from the string table.
#include "platform/qt_windows.h"

#include <cstring>

// Copies a string-table text, cut to the buffer without splitting a UTF-8
// character.
int LoadStringA(HINSTANCE, UINT id, LPSTR buffer, int size) {
    if (buffer == nullptr || size <= 0)
        return 0;
    for (const StringTableEntry& entry : StringTable()) {
        if (entry.id != id)
            continue;
        std::size_t length = std::strlen(entry.text);
        if (length > static_cast<std::size_t>(size - 1)) {
            length = static_cast<std::size_t>(size - 1);
            while (length > 0 && (static_cast<unsigned char>(entry.text[length]) & 0xC0) == 0x80)
                --length;
        }
        std::memcpy(buffer, entry.text, length);
        buffer[length] = '\0';
        return static_cast<int>(length);
    }
    buffer[0] = '\0';
    return 0;
}
