/*
 * The constructor creates the folder, Write fills it, and the destructor removes the tree.
 */
#include "tests/support/temporary_folder.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <stdlib.h>

TemporaryFolder::TemporaryFolder() {
    // mkdtemp writes the name over the X's, so this must be a writable array.
    char pattern[] = "/tmp/korrin-test-XXXXXX";
    if (!mkdtemp(pattern))
        throw std::runtime_error("cannot make a temporary folder");
    path_ = pattern;
}

TemporaryFolder::~TemporaryFolder() {
    std::error_code ignored;
    // With an error_code a failed removal does not throw out of the destructor.
    std::filesystem::remove_all(path_, ignored);
}

std::string TemporaryFolder::Write(const std::string& name, const std::string& text) const {
    const std::string file = path_ + "/" + name;
    // The temporary stream closes at the end of this statement, so the text is flushed before the
    // path is returned.
    std::ofstream(file, std::ios::binary) << text;
    return file;
}
