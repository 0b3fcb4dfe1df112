/*
 * Gives one file interface over several stores: a path's prefix selects a mounted backend, and
 * paths without a match go to the POSIX file system. File, Dir and the platform streams ask
 * GetBackend for the store, then work through it or through the raw file it opens. The in-memory
 * backend keeps sparse pages, so large files of zeros cost little. OBufferedByteStream sits on top
 * of another output stream, collects small writes and must be closed or destroyed before that
 * target goes away.
 */
#include "zelcore/filesupport.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <unordered_map>
#include <vector>

#include "zelcore/strings.h"

namespace zel::filesupport {
namespace {

std::filesystem::path ToPath(const WString& path)
{
    return std::filesystem::path(string::UTF16to8(path));
}

WString FromPath(const std::filesystem::path& path)
{
    return string::UTF8to16(path.string());
}

// An error of 0 means there is no system reason to append, and the text ends after the quoted
// path.
std::string Describe(const char* what, const WString& path, int error = 0)
{
    std::string text = std::string(what) + " '" + string::UTF16to8(path) + "'";
    if (error) text += std::string(": ") + std::strerror(error);
    return text;
}

// ---- POSIX ----

class PosixFile : public IRawFile {
public:
    // Takes ownership of fd; the destructor closes it.
    PosixFile(int fd, WString path) : fd_(fd), path_(std::move(path)) {}
    ~PosixFile() override { ::close(fd_); }

    // The position lives in this object and not in the descriptor, hence pread. Short reads are
    // continued, so a result below count means the end of the file was reached. position_ moves
    // only after the loop, so a throw leaves it where it was.
    std::size_t Read(void* destination, std::size_t count) override
    {
        auto* out = static_cast<std::uint8_t*>(destination);
        std::size_t done = 0;
        while (done < count) {
            // One request is capped at 1 GiB; the loop fetches the rest of a larger count.
            const auto n = ::pread(fd_, out + done, std::min<std::size_t>(count - done, 1u << 30),
                                   static_cast<off_t>(position_ + done));
            if (n < 0) {
                // An interrupted call transferred nothing and is simply repeated.
                if (errno == EINTR) continue;
                throw file_exception(Describe("cannot read", path_, errno), errno);
            }
            if (n == 0) break;
            done += static_cast<std::size_t>(n);
        }
        position_ += done;
        return done;
    }
    // Returns only when all bytes are written. On an error some of them may already be in the
    // file, yet position_ still marks the start of the block.
    void Write(const void* source, std::size_t count) override
    {
        const auto* in = static_cast<const std::uint8_t*>(source);
        std::size_t done = 0;
        while (done < count) {
            const auto n = ::pwrite(fd_, in + done, std::min<std::size_t>(count - done, 1u << 30),
                                    static_cast<off_t>(position_ + done));
            if (n < 0) {
                if (errno == EINTR) continue;
                throw file_exception(Describe("cannot write", path_, errno), errno);
            }
            done += static_cast<std::size_t>(n);
        }
        position_ += done;
    }
    void Seek(std::uint64_t position) override
    {
        // A larger value would turn negative in the cast to off_t that Read and Write make.
        if (position > static_cast<std::uint64_t>(INT64_MAX)) throw file_exception(Describe("cannot seek in", path_));
        position_ = position;
    }
    std::uint64_t Tell() const override { return position_; }
    std::uint64_t Length() const override
    {
        struct stat st {};
        if (::fstat(fd_, &st) != 0) throw file_exception(Describe("cannot stat", path_, errno), errno);
        return static_cast<std::uint64_t>(st.st_size);
    }

private:
    int fd_;
    WString path_;
    std::uint64_t position_ = 0;
};

class PosixBackend : public IFileBackend {
public:
    bool IsFile(const WString& path) override
    {
        // The error_code overload turns a failed lookup, such as a missing parent or denied
        // access, into false instead of an exception.
        std::error_code ec;
        return !path.empty() && std::filesystem::is_regular_file(ToPath(path), ec);
    }
    bool IsDirectory(const WString& path) override
    {
        std::error_code ec;
        return !path.empty() && std::filesystem::is_directory(ToPath(path), ec);
    }
    std::uint64_t Size(const WString& path) override
    {
        std::error_code ec;
        const auto size = std::filesystem::file_size(ToPath(path), ec);
        // A missing file and an empty one both report 0; use IsFile to tell them apart.
        return ec ? 0 : static_cast<std::uint64_t>(size);
    }
    bool Delete(const WString& path) override
    {
        std::error_code ec;
        // False means either that nothing was there or that removal failed.
        return std::filesystem::remove(ToPath(path), ec);
    }
    bool Create(const WString& path) override
    {
        // O_TRUNC empties a file that already exists, unlike Open for writing, which keeps its
        // contents.
        const int fd = ::open(string::UTF16to8(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0) return false;
        ::close(fd);
        return true;
    }
    bool CreateDirectories(const WString& path) override
    {
        std::error_code ec;
        std::filesystem::create_directories(ToPath(path), ec);
        // create_directories also returns false when the directory already existed, so the final
        // state is tested instead of its result.
        return IsDirectory(path);
    }
    std::unique_ptr<IRawFile> Open(const WString& path, bool write, int) override
    {
        // Writing opens for reading too and creates a missing file, but does not truncate: bytes
        // beyond what is overwritten survive.
        const int mode = write ? (O_RDWR | O_CREAT) : O_RDONLY;
        const int fd = ::open(string::UTF16to8(path).c_str(), mode | O_CLOEXEC, 0666);
        if (fd < 0) throw file_exception(Describe("cannot open", path, errno), errno);
        struct stat st {};
        // open with O_RDONLY succeeds on a directory, so the type is checked here. No PosixFile
        // owns fd yet, hence the explicit close before the throw.
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            throw file_exception(Describe("not a regular file:", path));
        }
        return std::make_unique<PosixFile>(fd, path);
    }
};

// The mount table, with the POSIX backend as the fallback for paths that match no prefix.
struct Mounts {
    std::mutex mutex;
    std::vector<std::pair<WString, std::shared_ptr<IFileBackend>>> entries;
    std::shared_ptr<IFileBackend> posix = std::make_shared<PosixBackend>();
};

Mounts& GetMounts()
{
    static Mounts mounts;
    return mounts;
}

}  // namespace

void MountBackend(const WString& prefix, std::shared_ptr<IFileBackend> backend)
{
    auto& m = GetMounts();
    std::lock_guard lock(m.mutex);
    // A prefix appears at most once: mounting it again replaces the old backend and moves the
    // entry to the end. A null backend therefore just unmounts.
    std::erase_if(m.entries, [&](const auto& e) { return e.first == prefix; });
    if (backend) m.entries.emplace_back(prefix, std::move(backend));
}

std::shared_ptr<IFileBackend> GetBackend(const WString& path)
{
    auto& m = GetMounts();
    std::lock_guard lock(m.mutex);
    // The first match in mount order wins, not the longest: with "m:" mounted before "m:/a", the
    // path "m:/a/x" goes to "m:". The returned shared_ptr keeps a backend alive for its user even
    // if it is unmounted meanwhile.
    for (const auto& [prefix, backend] : m.entries)
        if (path.compare(0, prefix.size(), prefix) == 0) return backend;
    return m.posix;
}

// ---- Memory ----

namespace {
constexpr std::size_t kPageSize = 64 * 1024;

// Compares against a static block of zeros, up to 4096 bytes at a time, and stops at the first
// block that differs.
bool IsAllZero(const std::uint8_t* bytes, std::size_t count)
{
    static const std::uint8_t zeros[4096] = {};
    while (count) {
        const std::size_t n = std::min(count, sizeof zeros);
        if (std::memcmp(bytes, zeros, n) != 0) return false;
        bytes += n;
        count -= n;
    }
    return true;
}
}  // namespace

// Sparse file contents: a page absent from the map stands for 64 KiB of zeros. length is kept
// separately, since it cannot be derived from the pages present.
struct MemoryFileBackend::Data {
    std::uint64_t length = 0;
    std::unordered_map<std::uint64_t, std::unique_ptr<std::uint8_t[]>> pages;

    // Does not look at length; bytes past the end come out as zeros unless a page holds something
    // there. Offset 65530 with count 10 takes 6 bytes from page 0 and 4 from page 1.
    void ReadAt(std::uint64_t offset, std::uint8_t* out, std::size_t count) const
    {
        while (count) {
            const std::uint64_t page = offset / kPageSize;
            const std::size_t within = static_cast<std::size_t>(offset % kPageSize);
            const std::size_t n = std::min(count, kPageSize - within);
            const auto it = pages.find(page);
            if (it == pages.end())
                std::memset(out, 0, n);
            else
                std::memcpy(out, it->second.get() + within, n);
            offset += n;
            out += n;
            count -= n;
        }
    }
    void WriteAt(std::uint64_t offset, const std::uint8_t* in, std::size_t count)
    {
        // Set before the pages are touched, so a write of nothing but zeros still extends the file
        // although it allocates no page.
        length = std::max(length, offset + count);
        while (count) {
            const std::uint64_t page = offset / kPageSize;
            const std::size_t within = static_cast<std::size_t>(offset % kPageSize);
            const std::size_t n = std::min(count, kPageSize - within);
            auto it = pages.find(page);
            if (it == pages.end()) {
                // Zeros aimed at an absent page need no storage. Once the page exists they must be
                // copied, because they may replace older bytes.
                if (!IsAllZero(in, n)) {
                    auto bytes = std::make_unique<std::uint8_t[]>(kPageSize);  // value-initialised: zeros
                    std::memcpy(bytes.get() + within, in, n);
                    pages.emplace(page, std::move(bytes));
                }
            } else {
                std::memcpy(it->second.get() + within, in, n);
            }
            offset += n;
            in += n;
            count -= n;
        }
    }
};

// The name table of one memory backend. Find does not lock, so callers hold mutex around it.
struct MemoryFileBackend::State {
    std::mutex mutex;
    std::unordered_map<std::wstring, std::shared_ptr<Data>> files;

    std::shared_ptr<Data> Find(const WString& path)
    {
        const auto it = files.find(std::wstring(path.begin(), path.end()));
        return it == files.end() ? nullptr : it->second;
    }
};

namespace {
class MemoryFile : public IRawFile {
public:
    // Shares the Data with the backend, so an open file keeps working on its contents after Delete
    // or Clear drops the name.
    MemoryFile(std::shared_ptr<MemoryFileBackend::Data> data, bool write) : data_(std::move(data)), write_(write) {}
    std::size_t Read(void* destination, std::size_t count) override
    {
        // Must come before the subtraction below, which would wrap around for a position past the
        // end.
        if (position_ >= data_->length) return 0;
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(count, data_->length - position_));
        data_->ReadAt(position_, static_cast<std::uint8_t*>(destination), n);
        position_ += n;
        return n;
    }
    void Write(const void* source, std::size_t count) override
    {
        if (!write_) throw file_exception("memory file opened for reading");
        data_->WriteAt(position_, static_cast<const std::uint8_t*>(source), count);
        position_ += count;
    }
    // Positions past the end are accepted; a later write there leaves a gap that reads as zeros.
    void Seek(std::uint64_t position) override { position_ = position; }
    std::uint64_t Tell() const override { return position_; }
    std::uint64_t Length() const override { return data_->length; }

private:
    std::shared_ptr<MemoryFileBackend::Data> data_;
    bool write_;
    std::uint64_t position_ = 0;
};
}  // namespace

MemoryFileBackend::MemoryFileBackend() : state_(std::make_unique<State>()) {}
// Defined here because unique_ptr needs the complete State type to destroy it.
MemoryFileBackend::~MemoryFileBackend() = default;

std::shared_ptr<MemoryFileBackend> MemoryFileBackend::Mount(const WString& prefix)
{
    auto backend = std::make_shared<MemoryFileBackend>();
    MountBackend(prefix, backend);
    return backend;
}

// Builds a fresh Data and swaps it in under the lock. Files already open on the old Data go on
// seeing the old contents.
void MemoryFileBackend::SetContents(const WString& path, const std::uint8_t* bytes, std::size_t count)
{
    auto data = std::make_shared<Data>();
    data->WriteAt(0, bytes, count);
    data->length = count;
    std::lock_guard lock(state_->mutex);
    state_->files[std::wstring(path.begin(), path.end())] = std::move(data);
}

std::string MemoryFileBackend::GetContents(const WString& path)
{
    std::shared_ptr<Data> data;
    {
        std::lock_guard lock(state_->mutex);
        data = state_->Find(path);
    }
    // A missing file gives the same empty string as an empty one.
    if (!data) return {};
    std::string bytes(static_cast<std::size_t>(data->length), '\0');
    data->ReadAt(0, reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size());
    return bytes;
}

// The result is count bytes long whatever the file holds: a missing file, a hole or a range past
// the end shows up as zeros.
std::string MemoryFileBackend::ReadRange(const WString& path, std::uint64_t offset, std::size_t count)
{
    std::shared_ptr<Data> data;
    {
        std::lock_guard lock(state_->mutex);
        data = state_->Find(path);
    }
    std::string bytes(count, '\0');
    if (data) data->ReadAt(offset, reinterpret_cast<std::uint8_t*>(bytes.data()), count);
    return bytes;
}

std::uint64_t MemoryFileBackend::GetAllocatedBytes()
{
    std::lock_guard lock(state_->mutex);
    std::uint64_t total = 0;
    // Whole pages are counted, so a single non-zero byte costs 65536 while a hole costs nothing.
    for (const auto& [name, data] : state_->files) total += data->pages.size() * kPageSize;
    return total;
}

void MemoryFileBackend::Clear()
{
    std::lock_guard lock(state_->mutex);
    state_->files.clear();
}

bool MemoryFileBackend::IsFile(const WString& path)
{
    std::lock_guard lock(state_->mutex);
    return state_->Find(path) != nullptr;
}

// Directories are implicit: every path that is not a file may hold files.
bool MemoryFileBackend::IsDirectory(const WString& path)
{
    return !IsFile(path);
}

std::uint64_t MemoryFileBackend::Size(const WString& path)
{
    std::lock_guard lock(state_->mutex);
    const auto data = state_->Find(path);
    return data ? data->length : 0;
}

bool MemoryFileBackend::Delete(const WString& path)
{
    std::lock_guard lock(state_->mutex);
    return state_->files.erase(std::wstring(path.begin(), path.end())) > 0;
}

bool MemoryFileBackend::Create(const WString& path)
{
    std::lock_guard lock(state_->mutex);
    // An existing entry is replaced by an empty one; files still open on it keep the old Data.
    state_->files[std::wstring(path.begin(), path.end())] = std::make_shared<Data>();
    return true;
}

bool MemoryFileBackend::CreateDirectories(const WString& path)
{
    // Nothing has to be made; the call fails only when a file already has this name.
    return IsDirectory(path);
}

std::unique_ptr<IRawFile> MemoryFileBackend::Open(const WString& path, bool write, int)
{
    std::lock_guard lock(state_->mutex);
    auto data = state_->Find(path);
    if (!data) {
        // Only writing may create the entry. A reader gets ENOENT, the code the POSIX open reports
        // for a missing file.
        if (!write) throw file_exception(Describe("no such memory file", path), ENOENT);
        data = std::make_shared<Data>();
        state_->files[std::wstring(path.begin(), path.end())] = data;
    }
    return std::make_unique<MemoryFile>(std::move(data), write);
}

// ---- Files and directories ----

Dir::Dir(const WString& path) : path_(path) {}

// Joins with the filesystem path operator, so an absolute relativePath replaces the base instead
// of being appended.
Dir::Dir(const Dir& base, const WString& relativePath) : path_(FromPath(ToPath(base.path_) / ToPath(relativePath))) {}

bool Dir::Exists() const
{
    return !path_.empty() && GetBackend(path_)->IsDirectory(path_);
}

// Only stores the path; nothing is opened or checked until a method or a stream uses it.
File::File(const WString& path, int) : path_(path) {}

File::File(const Dir& dir, const WString& name) : path_(FromPath(ToPath(dir.FullPath()) / ToPath(name))) {}

bool File::Exists() const
{
    return !path_.empty() && GetBackend(path_)->IsFile(path_);
}

std::uint64_t File::Size() const
{
    return path_.empty() ? 0 : GetBackend(path_)->Size(path_);
}

bool File::Delete() const
{
    return !path_.empty() && GetBackend(path_)->Delete(path_);
}

bool File::Create(bool) const
{
    return !path_.empty() && GetBackend(path_)->Create(path_);
}

Dir File::Parent() const
{
    return Dir(FileUtils::GetParentPath(path_));
}

WString File::GetFileName() const
{
    return FromPath(ToPath(path_).filename());
}

WString File::GetExtension() const
{
    // Only the last suffix counts: "a.tar.gz" gives "gz", while ".profile" is all name and gives
    // an empty extension.
    auto ext = ToPath(path_).extension().string();
    if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
    return string::UTF8to16(ext);
}

namespace FileUtils {
bool FileOrDirExists(const WString& path)
{
    if (path.empty()) return false;
    auto backend = GetBackend(path);
    return backend->IsFile(path) || backend->IsDirectory(path);
}

WString GetParentPath(const WString& path)
{
    return FromPath(ToPath(path).parent_path());
}

bool EnsureDirectoryExists(const WString& path)
{
    // An empty parent is the current directory.
    if (path.empty()) return true;
    auto backend = GetBackend(path);
    if (backend->IsDirectory(path)) return true;
    return backend->CreateDirectories(path);
}
}  // namespace FileUtils

namespace commondirs {
Dir ExecutableDir()
{
    std::error_code ec;
    // The link names the running program on Linux. If it cannot be read, the current directory
    // stands in.
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return Dir(FromPath(std::filesystem::current_path(ec)));
    return Dir(FromPath(exe.parent_path()));
}
}  // namespace commondirs

// ---- Streams ----

IPlatformByteStream::IPlatformByteStream(const File& file, int openFlags)
    : file_(GetBackend(file.FullPath())->Open(file.FullPath(), false, openFlags)), path_(file.FullPath())
{
}

IPlatformByteStream::~IPlatformByteStream() = default;

void IPlatformByteStream::ReadBlock(std::uint8_t* destination, std::uint32_t count)
{
    // A short read is an error here, unlike in ReadSome. The bytes that were available have by
    // then been copied and the position has moved past them.
    if (file_->Read(destination, count) != count) throw file_exception(Describe("read past the end of", path_));
}

std::size_t IPlatformByteStream::ReadSome(std::uint8_t* destination, std::size_t count)
{
    return file_->Read(destination, count);
}

std::uint64_t IPlatformByteStream::CurPos() const
{
    return file_->Tell();
}

void IPlatformByteStream::CurPos(std::uint64_t position)
{
    file_->Seek(position);
}

std::uint64_t IPlatformByteStream::Length() const
{
    return file_->Length();
}

void OByteStream::WriteU16LE(std::uint16_t v)
{
    const std::uint8_t b[2] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)};
    WriteBlock(b, 2);
}

void OByteStream::WriteU32LE(std::uint32_t v)
{
    std::uint8_t b[4];
    // Shifting makes the byte order independent of the host: 0x11223344 is written as 44 33 22 11.
    for (int i = 0; i < 4; ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * i));
    WriteBlock(b, 4);
}

void OByteStream::WriteU64LE(std::uint64_t v)
{
    std::uint8_t b[8];
    for (int i = 0; i < 8; ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * i));
    WriteBlock(b, 8);
}

void OByteStream::WriteU16BE(std::uint16_t v)
{
    const std::uint8_t b[2] = {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
    WriteBlock(b, 2);
}

void OByteStream::WriteU32BE(std::uint32_t v)
{
    std::uint8_t b[4];
    // Highest byte first: 0x11223344 is written as 11 22 33 44.
    for (int i = 0; i < 4; ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * (3 - i)));
    WriteBlock(b, 4);
}

OPlatformByteStream::OPlatformByteStream(const File& file, int openFlags)
    : file_(GetBackend(file.FullPath())->Open(file.FullPath(), true, openFlags)), path_(file.FullPath())
{
}

OPlatformByteStream::~OPlatformByteStream() = default;

void OPlatformByteStream::WriteBlock(const std::uint8_t* source, std::size_t count)
{
    if (!file_) throw file_exception(Describe("write to closed", path_));
    file_->Write(source, count);
}

void OPlatformByteStream::Seek(std::uint64_t position)
{
    if (!file_) throw file_exception(Describe("seek in closed", path_));
    file_->Seek(position);
}

std::uint64_t OPlatformByteStream::CurPos() const
{
    if (!file_) throw file_exception(Describe("position of closed", path_));
    return file_->Tell();
}

std::uint64_t OPlatformByteStream::Length() const
{
    if (!file_) throw file_exception(Describe("length of closed", path_));
    return file_->Length();
}

// Does nothing after Close, whereas writing, seeking and the position and length queries throw
// then.
void OPlatformByteStream::Flush()
{
    if (file_) file_->Flush();
}

void OPlatformByteStream::Close()
{
    file_.reset();
}

// The target is borrowed, not owned, and buffering starts at its current position.
OBufferedByteStream::OBufferedByteStream(OByteStream& target, std::size_t bufferSize, std::size_t directWriteSize)
    : target_(&target), directWriteSize_(directWriteSize)
{
    // At least one byte, since WriteBlock could never make progress with an empty buffer.
    buffer_.resize(std::max<std::size_t>(bufferSize, 1));
    position_ = target.CurPos();
}

OBufferedByteStream::~OBufferedByteStream()
{
    // A destructor must not throw, so errors from the last flush vanish here. Call Close
    // explicitly to see them.
    try {
        Close();
    } catch (...) {
    }
}

void OBufferedByteStream::WriteBlock(const std::uint8_t* source, std::size_t count)
{
    if (!target_) throw file_exception("write to a closed buffered stream");
    // Empties the buffer if the block does not fit behind what is there: with size 8 and 5 used, 4
    // more bytes first push out the 5 and then start a new buffer.
    if (used_ + count > buffer_.size()) Flush();
    // Large blocks skip the copy. The buffer must be empty, or these bytes would reach the target
    // ahead of older ones.
    if (count >= directWriteSize_ && used_ == 0 && count >= buffer_.size()) {
        if (target_->CurPos() != position_) target_->Seek(position_);
        target_->WriteBlock(source, count);
        position_ += count;
        return;
    }
    while (count) {
        const std::size_t n = std::min(count, buffer_.size() - used_);
        std::memcpy(buffer_.data() + used_, source, n);
        used_ += n;
        source += n;
        count -= n;
        // Flushing as soon as the buffer is full leaves room for at least one byte on the next
        // pass, so the loop always advances.
        if (used_ == buffer_.size()) Flush();
    }
}

void OBufferedByteStream::Seek(std::uint64_t position)
{
    if (!target_) throw file_exception("seek in a closed buffered stream");
    // Seeking to where the stream already stands keeps the buffer, so redundant seeks cost no
    // write.
    if (position == CurPos()) return;
    // Pending bytes belong at the old position and must go out before position_ changes.
    Flush();
    target_->Seek(position);
    position_ = position;
}

std::uint64_t OBufferedByteStream::Length() const
{
    if (!target_) throw file_exception("length of a closed buffered stream");
    // Pending bytes may reach past the target's end: length 100, position_ 96 and 10 used give
    // 106. When overwriting earlier data, the target's own length wins.
    return std::max(target_->Length(), position_ + used_);
}

void OBufferedByteStream::Flush()
{
    if (!target_ || used_ == 0) return;
    // The target may have been moved by someone else; the buffer belongs at position_.
    if (target_->CurPos() != position_) target_->Seek(position_);
    const std::size_t n = used_;
    // Cleared before the write, so if the target throws, a later Flush or the destructor does not
    // send the same bytes again.
    used_ = 0;
    target_->WriteBlock(buffer_.data(), n);
    position_ += n;
}

// May be called repeatedly. The target is flushed but stays open for its owner; if flushing
// throws, target_ remains set and the stream is not closed.
void OBufferedByteStream::Close()
{
    if (!target_) return;
    Flush();
    target_->Flush();
    target_ = nullptr;
}

}  // namespace zel::filesupport
