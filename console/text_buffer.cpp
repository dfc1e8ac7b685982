/*
 * Formats printf-style text into a TextBuffer, cutting it at 99 characters plus the terminating
 * null.
 */
#include "console/text_buffer.h"

#include <cstdarg>
#include <cstdio>

void FormatText(TextBuffer& buffer, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(buffer, sizeof buffer, format, arguments);
    va_end(arguments);
}
