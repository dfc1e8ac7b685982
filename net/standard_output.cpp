#include "net/standard_output.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#ifdef _WIN32
// Asking the C runtime about a descriptor that is not open ends the program
// there; a closed output shows as a failed write instead.
bool StandardOutputOpen() { return true; }

// Windows has no pipe atomicity to keep and no interrupting signals: stdio's
// own writes, each checked.
OutputWrite WriteStandardOutput(std::string_view text, int) {
    OutputWrite result;
    errno = 0;
    std::size_t written = std::fwrite(text.data(), 1, text.size(), stdout);
    if (std::fflush(stdout) != 0 || written != text.size())
        result.failure = errno != 0 ? std::strerror(errno) : "write error";
    else
        result.written = text.size();
    return result;
}

#else
#include <climits>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

bool StandardOutputOpen() { return fcntl(1, F_GETFD) != -1 || errno != EBADF; }

namespace {

// The longest run of whole lines from the start that fits PIPE_BUF; a line
// longer than that goes alone, as it cannot be kept whole anyway.
std::size_t NextPiece(std::string_view rest) {
    std::size_t window = std::min<std::size_t>(rest.size(), PIPE_BUF);
    std::size_t end = rest.substr(0, window).rfind('\n');
    if (end != std::string_view::npos)
        return end + 1;
    end = rest.find('\n');
    return end == std::string_view::npos ? rest.size() : end + 1;
}

std::string Why(int error) { return error == EBADF && !StandardOutputOpen() ? "the output is closed" : std::strerror(error); }

} // namespace

OutputWrite WriteStandardOutput(std::string_view text, int wake) {
    OutputWrite result;
    while (result.written < text.size()) {
        // Waiting in poll rather than in write: a signal that comes just
        // before a blocking write would not cut it short, and the run would
        // wait for the reader. A pipe that polls writable takes PIPE_BUF
        // bytes without blocking.
        pollfd fds[2] = {{1, POLLOUT, 0}, {wake, POLLIN, 0}};
        int ready = poll(fds, wake >= 0 ? 2 : 1, -1);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            result.failure = std::strerror(errno);
            return result;
        }
        if (fds[0].revents & POLLNVAL) {
            result.failure = "the output is closed";
            return result;
        }
        if (!(fds[0].revents & (POLLOUT | POLLERR | POLLHUP))) {
            if (fds[1].revents != 0) {
                result.interrupted = true;
                return result;
            }
            continue;
        }
        std::string_view rest = text.substr(result.written);
        ssize_t count = write(1, rest.data(), NextPiece(rest));
        if (count >= 0)
            result.written += static_cast<std::size_t>(count);
        else if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
            result.failure = Why(errno);
            return result;
        }
    }
    return result;
}
#endif

int PrintOrFail(const char* program, std::string_view text, int failedStatus) {
    if (!StandardOutputOpen()) {
        std::fprintf(stderr, "%s: cannot write the output: the output is closed\n", program);
        return failedStatus;
    }
    std::string failure = WriteStandardOutput(text).failure;
    if (failure.empty())
        return 0;
    std::fprintf(stderr, "%s: cannot write the output: %s\n", program, failure.c_str());
    return failedStatus;
}
