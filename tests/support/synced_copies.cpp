// A power loss for the tests, preloaded into a program: each time a file under
// the folder KORRIN_TEST_SYNCED_UNDER names is synced, a copy of it as it then
// stands goes to the folder beside, of the same name with ".synced": what a
// power loss may leave of the file.
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Written whole under another name first, then renamed: a process killed
// midway leaves the copy of the sync before, as a power loss in the middle
// of an unfinished sync would.
void CopyAside(int descriptor) {
    const char* under = std::getenv("KORRIN_TEST_SYNCED_UNDER");
    char link[64], path[PATH_MAX];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", descriptor);
    const ssize_t length = under ? readlink(link, path, sizeof path - 1) : -1;
    if (length <= 0)
        return;
    path[length] = '\0';
    const std::size_t folder = std::strlen(under);
    struct stat status;
    if (std::strncmp(path, under, folder) != 0 || path[folder] != '/' || fstat(descriptor, &status) != 0 ||
        !S_ISREG(status.st_mode))
        return;
    char copy[PATH_MAX], part[PATH_MAX + 8];
    std::snprintf(copy, sizeof copy, "%s.synced%s", under, path + folder);
    std::snprintf(part, sizeof part, "%s.part", copy);
    const int out = open(part, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0)
        return;
    char chunk[1 << 16];
    bool whole = true;
    off_t at = 0;
    for (ssize_t got; whole && (got = pread(descriptor, chunk, sizeof chunk, at)) > 0; at += got)
        whole = write(out, chunk, static_cast<std::size_t>(got)) == got;
    close(out);
    if (whole)
        rename(part, copy);
}

template <typename Sync>
int Synced(const char* name, int descriptor) {
    static const auto real = reinterpret_cast<Sync>(dlsym(RTLD_NEXT, name));
    const int result = real(descriptor);
    if (result == 0)
        CopyAside(descriptor);
    return result;
}

} // namespace

extern "C" int fsync(int descriptor) { return Synced<int (*)(int)>("fsync", descriptor); }
extern "C" int fdatasync(int descriptor) { return Synced<int (*)(int)>("fdatasync", descriptor); }
