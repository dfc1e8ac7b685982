// Every text the console builds is formatted with a fixed format into a
// buffer of this size.
#pragma once

constexpr int kTextBufferSize = 100;
using TextBuffer = char[kTextBufferSize];

#if defined(__GNUC__)
__attribute__((format(printf, 2, 3)))
#endif
void FormatText(TextBuffer& buffer, const char* format, ...);
