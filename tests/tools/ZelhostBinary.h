#pragma once
// Helpers of the tests that run the built zelhost binary: starting it, and WAVE bytes built by
// hand.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <cstdint>
#include <string>
#include <vector>

namespace zelhost_binary {

struct Run {
    int status = -1;  // the exit status, 128 + signal for a killed process, -1 on a timeout
    std::string err;
};

// Starts zelhost with args, stdout to /dev/null and stderr to a pipe.
// fileSizeLimit >= 0 caps the size of the files it writes (RLIMIT_FSIZE, so that a write
// fails as on a full disk).
// runAs, when not 0, is the user id it runs as (a test running as root sees permissions so).
// binary and libraryPath run another copy of zelhost (see CopyForAnyUser).
inline pid_t Start(const std::vector<std::string>& args, int& errPipe, long fileSizeLimit = -1, uid_t runAs = 0,
                   const std::string& binary = ZELHOST_PATH, const std::string& libraryPath = {})
{
    int fds[2];
    if (pipe(fds) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        if (fileSizeLimit >= 0) {
            signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{static_cast<rlim_t>(fileSizeLimit), static_cast<rlim_t>(fileSizeLimit)};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        if (runAs != 0 && (setgid(runAs) != 0 || setuid(runAs) != 0)) _exit(126);
        dup2(fds[1], STDERR_FILENO);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        close(fds[0]);
        std::vector<char*> argv = {const_cast<char*>(binary.c_str())};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        if (!libraryPath.empty()) setenv("LD_LIBRARY_PATH", libraryPath.c_str(), 1);
        execv(binary.c_str(), argv.data());
        _exit(127);
    }
    close(fds[1]);
    errPipe = fds[0];
    return pid;
}

inline Run Finish(pid_t pid, int errPipe, int timeoutMs = 30000)
{
    Run r;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    char buffer[4096];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{errPipe, POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            close(errPipe);
            return r;
        }
        const ssize_t n = read(errPipe, buffer, sizeof buffer);
        if (n <= 0) break;
        r.err.append(buffer, static_cast<std::size_t>(n));
    }
    close(errPipe);
    int status = 0;
    waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
    return r;
}

inline Run Zelhost(const std::vector<std::string>& args, long fileSizeLimit = -1, uid_t runAs = 0,
                   const std::string& binary = ZELHOST_PATH, const std::string& libraryPath = {})
{
    int errPipe = -1;
    const pid_t pid = Start(args, errPipe, fileSizeLimit, runAs, binary, libraryPath);
    return Finish(pid, errPipe);
}

// Copies zelhost and the libraries the loader finds for it outside the system folders into
// folder/bin and folder/lib (made readable by everyone), so that another user can run it
// wherever the build lies, a folder only its owner may enter included. Answers the copied
// binary, empty when the loader's list could not be had.
inline std::string CopyForAnyUser(const std::string& folder)
{
    namespace fs = std::filesystem;
    // The loader's own list (what ldd prints): "name => path (address)".
    int fds[2];
    if (pipe(fds) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        close(fds[0]);
        setenv("LD_TRACE_LOADED_OBJECTS", "1", 1);
        execl(ZELHOST_PATH, ZELHOST_PATH, static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    std::string listing;
    char buffer[4096];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) listing.append(buffer, static_cast<std::size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};

    std::error_code error;
    fs::create_directories(folder + "/bin", error);
    fs::create_directories(folder + "/lib", error);
    const auto everyone = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                          fs::perms::others_exec;
    const auto copy = [&](const std::string& from, const std::string& to) {
        fs::copy_file(from, to, fs::copy_options::overwrite_existing, error);
        if (!error) fs::permissions(to, everyone, error);
        return !error;
    };
    std::size_t at = 0;
    while (at < listing.size()) {
        const std::size_t end = std::min(listing.find('\n', at), listing.size());
        const std::string line = listing.substr(at, end - at);
        at = end + 1;
        const std::size_t arrow = line.find(" => ");
        if (arrow == std::string::npos) continue;
        const std::size_t name = line.find_first_not_of(" \t");
        std::string path = line.substr(arrow + 4);
        path = path.substr(0, path.find(" ("));
        if (path.empty() || path[0] != '/' || path.rfind("/lib", 0) == 0 || path.rfind("/usr/", 0) == 0) continue;
        if (!copy(path, folder + "/lib/" + line.substr(name, arrow - name))) return {};
    }
    const std::string binary = folder + "/bin/zelhost";
    if (!copy(ZELHOST_PATH, binary)) return {};
    for (const auto& dir : {folder, folder + "/bin", folder + "/lib"}) fs::permissions(dir, everyone, error);
    return binary;
}

inline void Put16(std::vector<std::uint8_t>& b, std::uint32_t v)
{
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}

inline void Put32(std::vector<std::uint8_t>& b, std::uint32_t v)
{
    Put16(b, v & 0xFFFF);
    Put16(b, v >> 16);
}

inline void PutId(std::vector<std::uint8_t>& b, const char* id)
{
    b.insert(b.end(), id, id + 4);
}

// A 16-bit PCM WAVE of a quiet ramp; mask < 0 writes the plain fmt chunk, else the extensible
// one with that mask (and the given sub-format, PCM by default).
inline std::vector<std::uint8_t> Wave(std::uint32_t channels, std::uint32_t frames, long mask = -1,
                               const std::uint8_t* subFormat = nullptr)
{
    static const std::uint8_t kPcm[16] = {1, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xaa, 0, 0x38, 0x9b, 0x71};
    std::vector<std::uint8_t> fmt;
    Put16(fmt, mask < 0 ? 1 : 0xFFFE);
    Put16(fmt, channels);
    Put32(fmt, 48000);
    Put32(fmt, 48000 * 2 * channels);
    Put16(fmt, 2 * channels);
    Put16(fmt, 16);
    if (mask >= 0) {
        Put16(fmt, 22);
        Put16(fmt, 16);
        Put32(fmt, static_cast<std::uint32_t>(mask));
        const std::uint8_t* guid = subFormat ? subFormat : kPcm;
        fmt.insert(fmt.end(), guid, guid + 16);
    }
    std::vector<std::uint8_t> b;
    PutId(b, "RIFF");
    Put32(b, static_cast<std::uint32_t>(4 + 8 + fmt.size() + 8 + frames * channels * 2));
    PutId(b, "WAVE");
    PutId(b, "fmt ");
    Put32(b, static_cast<std::uint32_t>(fmt.size()));
    b.insert(b.end(), fmt.begin(), fmt.end());
    PutId(b, "data");
    Put32(b, frames * channels * 2);
    for (std::uint32_t i = 0; i < frames * channels; ++i) Put16(b, (i % 200) * 16);
    return b;
}

}  // namespace zelhost_binary
