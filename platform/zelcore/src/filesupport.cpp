#include "zelcore/filesupport.h"

#include <filesystem>
#include <fstream>
#include <system_error>
#include <unistd.h>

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

}  // namespace

Dir::Dir(const WString& path) : path_(path) {}

Dir::Dir(const Dir& base, const WString& relativePath) : path_(FromPath(ToPath(base.path_) / ToPath(relativePath))) {}

bool Dir::Exists() const
{
    std::error_code ec;
    return !path_.empty() && std::filesystem::is_directory(ToPath(path_), ec);
}

File::File(const WString& path, int) : path_(path) {}

File::File(const Dir& dir, const WString& name) : path_(FromPath(ToPath(dir.FullPath()) / ToPath(name))) {}

bool File::Exists() const
{
    std::error_code ec;
    return !path_.empty() && std::filesystem::is_regular_file(ToPath(path_), ec);
}

std::uint64_t File::Size() const
{
    std::error_code ec;
    const auto size = std::filesystem::file_size(ToPath(path_), ec);
    return ec ? 0 : static_cast<std::uint64_t>(size);
}

bool File::Delete() const
{
    std::error_code ec;
    return std::filesystem::remove(ToPath(path_), ec);
}

bool File::Create() const
{
    std::ofstream out(ToPath(path_), std::ios::binary | std::ios::trunc);
    return static_cast<bool>(out);
}

Dir File::Parent() const
{
    return Dir(FromPath(ToPath(path_).parent_path()));
}

WString File::GetFileName() const
{
    return FromPath(ToPath(path_).filename());
}

WString File::GetExtension() const
{
    auto ext = ToPath(path_).extension().string();
    if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
    return string::UTF8to16(ext);
}

namespace commondirs {
Dir ExecutableDir()
{
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return Dir(FromPath(std::filesystem::current_path(ec)));
    return Dir(FromPath(exe.parent_path()));
}
}  // namespace commondirs

}  // namespace zel::filesupport
