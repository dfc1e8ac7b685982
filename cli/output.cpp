#include "cli/output.h"

#include "net/standard_output.h"

#include <cstdio>

void Output::Line(const std::string& text) {
    if (failed_)
        return;
    pending_ += text;
    pending_ += '\n';
    if (!flushPosted_) {
        flushPosted_ = true;
        asio::post(io_, [this] {
            flushPosted_ = false;
            Flush();
        });
    }
}

bool Output::Flush() {
    if (failed_)
        return false;
    OutputWrite write = WriteStandardOutput(pending_, wake_);
    pending_.erase(0, write.written);
    if (write.failure.empty())
        return true; // written, or interrupted with the rest never begun
    failed_ = true;
    std::fprintf(stderr, "korrin-cli: cannot write the output: %s\n", write.failure.c_str());
    if (lost_)
        lost_();
    return false;
}
