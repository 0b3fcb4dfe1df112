#pragma once
// Helpers of the tests that run the built zelhost binary: starting it, and WAVE bytes built by
// hand.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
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
inline pid_t Start(const std::vector<std::string>& args, int& errPipe, long fileSizeLimit = -1, uid_t runAs = 0)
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
        std::vector<char*> argv = {const_cast<char*>(ZELHOST_PATH)};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(ZELHOST_PATH, argv.data());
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

inline Run Zelhost(const std::vector<std::string>& args, long fileSizeLimit = -1, uid_t runAs = 0)
{
    int errPipe = -1;
    const pid_t pid = Start(args, errPipe, fileSizeLimit, runAs);
    return Finish(pid, errPipe);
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
