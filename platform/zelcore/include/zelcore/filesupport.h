#pragma once
// Files, directories and byte streams of the core library, addressed by wide paths.
//
// Every file operation goes through a back end chosen by the path: paths under a mounted
// prefix (such as "mem:") belong to that back end, all others to the POSIX file system. The
// memory back end lets readers and writers run on bytes in memory, for tests and fuzzing.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "zelcore/allocator.h"

namespace zel::filesupport {

// Thrown by the byte streams and back ends when an operation on a file fails (including a
// read that finds fewer bytes than asked for).
class file_exception : public std::runtime_error {
public:
    explicit file_exception(const std::string& what, int error = 0) : std::runtime_error(what), error_(error) {}
    // The system error number, 0 when there is none.
    int GetError() const { return error_; }

private:
    int error_;
};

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
    // Creates an empty file (truncating an existing one). The flag is kept for callers that
    // pass one; files are always created as regular files.
    bool Create(bool hidden = false) const;
    Dir Parent() const;
    WString GetFileName() const;
    WString GetExtension() const;  // without the dot; empty when there is none
    bool IsEmpty() const { return path_.empty(); }
    bool operator==(const File& other) const { return path_ == other.path_; }

private:
    WString path_;
};

namespace FileUtils {
bool FileOrDirExists(const WString& path);
// The path without its last component; empty when there is none.
WString GetParentPath(const WString& path);
// Creates the missing directories of path; true when the directory exists afterwards.
bool EnsureDirectoryExists(const WString& path);
}  // namespace FileUtils

namespace commondirs {
// The directory of the running executable.
Dir ExecutableDir();
}  // namespace commondirs

// ---- Back ends ----------------------------------------------------------------------------

// One open file of a back end. Read answers the bytes read (fewer only at the end); the other
// operations throw file_exception on failure.
class IRawFile {
public:
    virtual ~IRawFile() = default;
    virtual std::size_t Read(void* destination, std::size_t count) = 0;
    virtual void Write(const void* source, std::size_t count) = 0;
    virtual void Seek(std::uint64_t position) = 0;
    virtual std::uint64_t Tell() const = 0;
    virtual std::uint64_t Length() const = 0;
    virtual void Flush() {}
};

class IFileBackend {
public:
    virtual ~IFileBackend() = default;
    virtual bool IsFile(const WString& path) = 0;
    virtual bool IsDirectory(const WString& path) = 0;
    virtual std::uint64_t Size(const WString& path) = 0;
    virtual bool Delete(const WString& path) = 0;
    virtual bool Create(const WString& path) = 0;
    virtual bool CreateDirectories(const WString& path) = 0;
    // Opens an existing file (write: creating it when missing). Throws file_exception.
    virtual std::unique_ptr<IRawFile> Open(const WString& path, bool write, int openFlags) = 0;
};

// Paths that start with prefix go to backend from now on; an empty backend unmounts it.
void MountBackend(const WString& prefix, std::shared_ptr<IFileBackend> backend);
// The back end for a path (the POSIX one unless a mounted prefix matches).
std::shared_ptr<IFileBackend> GetBackend(const WString& path);

// Files held in memory. Each file grows as it is written; pages never written read as zeros
// and cost no memory, and writing zeros to a page not yet present allocates nothing, so a
// test can write a file of several GiB of silence. The map of files is locked; one file's
// bytes must not be used by two streams at once.
class MemoryFileBackend : public IFileBackend {
public:
    MemoryFileBackend();
    ~MemoryFileBackend() override;

    // Mounts a new memory back end at prefix (such as L"mem:") and answers it.
    static std::shared_ptr<MemoryFileBackend> Mount(const WString& prefix);

    void SetContents(const WString& path, const std::uint8_t* bytes, std::size_t count);
    // The whole file; empty when it does not exist. Only for files that fit in memory.
    std::string GetContents(const WString& path);
    // count bytes from offset (zeros past the end).
    std::string ReadRange(const WString& path, std::uint64_t offset, std::size_t count);
    // Bytes of memory the pages of every file hold.
    std::uint64_t GetAllocatedBytes();
    void Clear();

    bool IsFile(const WString& path) override;
    bool IsDirectory(const WString& path) override;
    std::uint64_t Size(const WString& path) override;
    bool Delete(const WString& path) override;
    bool Create(const WString& path) override;
    bool CreateDirectories(const WString& path) override;
    std::unique_ptr<IRawFile> Open(const WString& path, bool write, int openFlags) override;

    struct Data;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// ---- Byte streams -------------------------------------------------------------------------

// Reading bytes of a file. Open flags: 1 for exclusive use, 2 for shared access (both open
// the file for reading; the distinction belongs to platforms with share modes).
class IPlatformByteStream {
public:
    IPlatformByteStream(const File& file, int openFlags);
    ~IPlatformByteStream();
    IPlatformByteStream(const IPlatformByteStream&) = delete;
    IPlatformByteStream& operator=(const IPlatformByteStream&) = delete;

    // Reads exactly count bytes; throws file_exception when fewer are there.
    void ReadBlock(std::uint8_t* destination, std::uint32_t count);
    // Reads up to count bytes; answers how many were read.
    std::size_t ReadSome(std::uint8_t* destination, std::size_t count);
    std::uint64_t CurPos() const;
    void CurPos(std::uint64_t position);
    std::uint64_t Length() const;

private:
    std::unique_ptr<IRawFile> file_;
    WString path_;
};

// Writing bytes: write, seek, position and length. Failures throw file_exception.
class OByteStream {
public:
    virtual ~OByteStream() = default;
    virtual void WriteBlock(const std::uint8_t* source, std::size_t count) = 0;
    virtual void Seek(std::uint64_t position) = 0;
    virtual std::uint64_t CurPos() const = 0;
    virtual std::uint64_t Length() const = 0;
    virtual void Flush() = 0;
    virtual void Close() = 0;
    virtual bool IsOpen() const = 0;

    void WriteU8(std::uint8_t v) { WriteBlock(&v, 1); }
    void WriteU16LE(std::uint16_t v);
    void WriteU32LE(std::uint32_t v);
    void WriteU64LE(std::uint64_t v);
    void WriteU16BE(std::uint16_t v);
    void WriteU32BE(std::uint32_t v);
};

// The file opened for writing (created when missing, never truncated).
class OPlatformByteStream : public OByteStream {
public:
    OPlatformByteStream(const File& file, int openFlags);
    ~OPlatformByteStream() override;

    void WriteBlock(const std::uint8_t* source, std::size_t count) override;
    void Seek(std::uint64_t position) override;
    std::uint64_t CurPos() const override;
    std::uint64_t Length() const override;
    void Flush() override;
    void Close() override;
    bool IsOpen() const override { return file_ != nullptr; }

private:
    std::unique_ptr<IRawFile> file_;
    WString path_;
};

// A write-back buffer of bufferSize bytes over another stream; writes of at least
// directWriteSize bytes that find the buffer empty go straight through. Seeking flushes.
class OBufferedByteStream : public OByteStream {
public:
    OBufferedByteStream(OByteStream& target, std::size_t bufferSize, std::size_t directWriteSize);
    ~OBufferedByteStream() override;

    void WriteBlock(const std::uint8_t* source, std::size_t count) override;
    void Seek(std::uint64_t position) override;
    std::uint64_t CurPos() const override { return position_ + used_; }
    std::uint64_t Length() const override;
    void Flush() override;
    void Close() override;
    bool IsOpen() const override { return target_ != nullptr; }

private:
    OByteStream* target_;
    Vector<std::uint8_t> buffer_;
    std::size_t used_ = 0, directWriteSize_;
    std::uint64_t position_ = 0;  // the target's position where the buffer starts
};

}  // namespace zel::filesupport
