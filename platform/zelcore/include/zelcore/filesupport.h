#pragma once
// Files and directories of the core library, addressed by wide paths.
#include <cstdint>

#include "zelcore/allocator.h"

namespace zel::filesupport {

class Dir {
public:
    Dir() = default;
    explicit Dir(const WString& path);
    // The directory relativePath below base.
    Dir(const Dir& base, const WString& relativePath);

    WString FullPath() const { return path_; }
    bool Exists() const;
    bool operator==(const Dir& other) const { return path_ == other.path_; }

private:
    WString path_;
};

class File {
public:
    File() = default;
    explicit File(const WString& path, int storageType = 0);
    File(const Dir& dir, const WString& name);

    WString FullPath() const { return path_; }
    bool Exists() const;
    std::uint64_t Size() const;  // 0 when the file cannot be read
    bool Delete() const;
    bool Create() const;  // creates an empty file (truncating an existing one)
    Dir Parent() const;
    WString GetFileName() const;
    WString GetExtension() const;  // without the dot; empty when there is none
    bool IsEmpty() const { return path_.empty(); }
    bool operator==(const File& other) const { return path_ == other.path_; }

private:
    WString path_;
};

namespace commondirs {
// The directory of the running executable.
Dir ExecutableDir();
}  // namespace commondirs

}  // namespace zel::filesupport
