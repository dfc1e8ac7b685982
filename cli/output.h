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
    // Writes out what is buffered; false when it could not be written.
    bool Flush();
    bool Failed() const { return failed_; }

private:
    asio::io_context& io_;
    std::function<void()> lost_;
    bool flushPosted_ = false;
    bool failed_ = false;
};
