#pragma once
// A fresh directory under /tmp for one test, removed with everything in it at the end.
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace zelaudiofilters::testing {

class TempDir {
public:
    TempDir()
    {
        char pattern[] = "/tmp/zel-test-XXXXXX";
        if (const char* made = mkdtemp(pattern)) path_ = made;
    }
    ~TempDir()
    {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    // Empty when the directory could not be made.
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

}  // namespace zelaudiofilters::testing
