#include "cli/output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

void Output::Line(const std::string& text) {
    if (failed_)
        return;
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    if (std::ferror(stdout)) {
        Flush();
        return;
    }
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
    errno = 0;
    if (std::fflush(stdout) == 0 && !std::ferror(stdout))
        return true;
    failed_ = true;
    std::fprintf(stderr, "korrin-cli: cannot write the output: %s\n",
                 errno != 0 ? std::strerror(errno) : "write error");
    if (lost_)
        lost_();
    return false;
}
