// Whether this build carries a sanitizer. Their runtimes open descriptors of
// their own (a pipe to test whether memory can be read), so a test that
// leaves a process none would test the sanitizer instead of the program.
#pragma once

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitizedBuild = true;
#else
constexpr bool kSanitizedBuild = false;
#endif
