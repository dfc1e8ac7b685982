// A folder of its own under /tmp for one test's files, removed with all it
// holds when the test ends.
#pragma once

#include <string>

class TemporaryFolder {
public:
    TemporaryFolder();
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const std::string& Path() const { return path_; }
    // The file's path in the folder, written with the text.
    std::string Write(const std::string& name, const std::string& text) const;

private:
    std::string path_;
};
