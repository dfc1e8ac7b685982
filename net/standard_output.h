// Standard output written without stdio, so that a failed write is seen
// where it happens and a reader of a pipe never gets part of a line.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// False when descriptor 1 is not open. Checked before anything else is
// opened: the first descriptor opened would otherwise become standard
// output, and lines meant for it would go to that socket or pipe.
bool StandardOutputOpen();

struct OutputWrite {
    std::size_t written = 0; // from the start of the text
    bool interrupted = false; // wake became readable while the output could not take more
    std::string failure;      // why the rest could not be written; empty when it was
};

// Writes text, whose lines each end with '\n', in pieces that end at a line's
// end and are at most PIPE_BUF bytes long where the lines allow: a pipe takes
// such a piece whole or not at all, so even a run ended mid-way leaves only
// whole lines. It waits while the output is full, until wake (a descriptor,
// or -1 for none) becomes readable; a write cut short by a signal is tried
// again.
OutputWrite WriteStandardOutput(std::string_view text, int wake = -1);

// Writes text (help, a version) for a program that then ends: 0 when it was
// written, otherwise the failure is said on standard error, as
// "program: cannot write the output: why", and failedStatus is returned.
int PrintOrFail(const char* program, std::string_view text, int failedStatus);
