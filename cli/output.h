// Standard output, every write checked: a log that cannot be written ends the
// run instead of being lost without a word.
#pragma once

#include "net/asio.h"

#include <functional>
#include <string>

class Output {
public:
    // lost runs once, when a write has failed; its message is on stderr.
    Output(asio::io_context& io, std::function<void()> lost) : io_(io), lost_(std::move(lost)) {}

    // One whole line. Lines written while replies come in together reach the
    // file together, at the end of that burst.
    void Line(const std::string& text);
    // Writes out what is buffered, waiting while a reader is behind; false
    // when it could not be written.
    bool Flush();
    bool Failed() const { return failed_; }
    // A descriptor that becomes readable, and stays so, once the run is
    // interrupted: from then on only what the output takes at once is
    // written, so an interrupt is never held up by a reader that has stopped.
    void StopWaitingOn(int descriptor) { wake_ = descriptor; }

private:
    asio::io_context& io_;
    std::function<void()> lost_;
    std::string pending_; // whole lines
    int wake_ = -1;
    bool flushPosted_ = false;
    bool failed_ = false;
};
